/*
 * Pairs the saved HTML pages of three manuals with the addresses they are published at. A local
 * table gives each site's folder, base address and relative page paths, and one pass over it
 * builds the list afresh on each call, site by site in table order.
 */
#pragma once
// The real pages of the page-copy tests and benchmark: thirty pages of Debian's Python, SQLite
// and Apache manuals, unpacked by scripts/install-deps, each with the address it has online.
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::html::test {

struct ReferencePage {
  std::filesystem::path file;
  std::string url;
};

inline std::vector<ReferencePage> reference_pages() {
  // The macro has to be defined when this is compiled. Nothing here looks at the disk, so a page
  // that was not unpacked is still listed.
  const std::filesystem::path cache = NIMBREL_REFERENCE_CACHE;
  struct Site {
    std::filesystem::path folder;
    std::string base;
    std::vector<std::string> pages;
  };
  const Site sites[] = {
      {cache / "python3.11-doc/usr/share/doc/python3.11/html", "https://docs.python.org/3.11/",
       {"library/json.html", "library/re.html", "library/os.path.html", "tutorial/introduction.html",
        "tutorial/controlflow.html", "howto/logging.html", "reference/datamodel.html", "faq/general.html",
        "glossary.html", "library/sqlite3.html"}},
      {cache / "sqlite3-doc/usr/share/doc/sqlite3", "https://www.sqlite.org/",
       {"lang_select.html", "lockingv3.html", "vtab.html", "datatype3.html", "fts5.html", "json1.html",
        "whentouse.html", "pragma.html", "lang_createtable.html", "quickstart.html"}},
      {cache / "apache2-doc/usr/share/doc/apache2-doc/manual/en", "https://httpd.apache.org/docs/2.4/",
       {"bind.html", "caching.html", "logs.html", "howto/htaccess.html", "howto/auth.html", "mod/mod_rewrite.html",
        "mod/core.html", "programs/ab.html", "dso.html", "urlmapping.html"}},
  };
  std::vector<ReferencePage> out;
  for (const auto& site : sites) {
    // One relative path serves twice, and the address is plain concatenation, so each base must
    // end in a slash. "library/json.html" becomes a file in the folder's library directory and an
    // address ending in "3.11/library/json.html".
    for (const auto& page : site.pages) out.push_back({site.folder / page, site.base + page});
  }
  return out;
}

}  // namespace nimbrel::html::test
