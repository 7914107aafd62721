// Run by the build after the front end is embedded: the set the program serves must be the
// one the bundler wrote, of the shape the program expects, and its scripts must carry the
// hashes the bundler computed (the program adds these to the page's script policy). Any
// difference fails the build with the reason on standard error.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/assets.h"
#include "platform/codec/base64.h"
#include "platform/crypto/hash.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: check_assets <manifest.json>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const nlohmann::json manifest = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr,
                                                        false);
  if (!manifest.is_object()) {
    std::cerr << "check_assets: " << argv[1] << " is not a manifest\n";
    return 1;
  }
  int faults = 0;
  auto fault = [&](const std::string& text) {
    std::cerr << "check_assets: " << text << "\n";
    ++faults;
  };

  const auto& set = nimbrel::frontend::frontend_assets();
  std::set<std::string> served;
  std::map<std::string, std::string> hashes;  // script path → hash source of the served bytes
  for (const auto& asset : set.assets()) {
    const std::string path(asset.path);
    served.insert(path);
    auto bytes = nimbrel::shell::decompress(asset);
    if (!bytes) {
      fault(path + ": " + bytes.error());
      continue;
    }
    if (nimbrel::shell::mime_type_for(path).starts_with("text/javascript")) {
      const auto digest = nimbrel::crypto::sha256(nimbrel::crypto::as_bytes(*bytes));
      hashes[path] = "'sha256-" + nimbrel::codec::encode_base64(digest) + "'";
    }
  }

  const std::set<std::string> written = manifest.value("files", std::set<std::string>{});
  for (const auto& path : written)
    if (!served.contains(path)) fault(path + " was built but is not served");
  for (const auto& path : served)
    if (!written.contains(path)) fault(path + " is served but was not built");

  std::vector<std::regex> shape;
  for (const auto& pattern : manifest.value("shape", std::vector<std::string>{})) shape.emplace_back(pattern);
  if (served.size() != shape.size()) fault(std::to_string(served.size()) + " files served, the set has " +
                                           std::to_string(shape.size()));
  for (const auto& re : shape) {
    int matches = 0;
    for (const auto& path : served) matches += std::regex_match(path, re) ? 1 : 0;
    if (matches != 1) fault(std::to_string(matches) + " served files where the set has one");
  }

  const std::map<std::string, std::string> expected = manifest.value("scripts", std::map<std::string, std::string>{});
  if (hashes.size() != 6) fault(std::to_string(hashes.size()) + " scripts served, the set has six");
  for (const auto& [path, hash] : expected) {
    const auto it = hashes.find(path);
    if (it == hashes.end()) fault(path + ": no such script is served");
    else if (it->second != hash) fault(path + ": served with hash " + it->second + ", built with " + hash);
  }
  for (const auto& [path, hash] : hashes)
    if (!expected.contains(path)) fault(path + ": served script with no built hash");

  // The entry page names the main bundle and the style sheet, and nothing that is not served.
  if (const auto* page = set.find("/index.html")) {
    const auto text = nimbrel::shell::decompress(*page);
    const std::regex linked(R"re((?:src|href)="(/[^"]*)")re");
    if (text) {
      for (std::sregex_iterator it(text->begin(), text->end(), linked), end; it != end; ++it)
        if (!served.contains((*it)[1].str())) fault("/index.html links " + (*it)[1].str() + ", which is not served");
      if (text->find("<script>") != std::string::npos) fault("/index.html holds an inline script");
    }
  } else {
    fault("no /index.html");
  }
  return faults == 0 ? 0 : 1;
}
