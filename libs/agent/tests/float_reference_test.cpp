// Temperature texts in the request bodies against numpy's single-precision values: the
// vendor formats send the value widened to double, the proxy its shortest single text.
#include <gtest/gtest.h>

#include <sstream>

#include "libs/agent/providers/openai_chat.h"
#include "libs/agent/providers/proxy.h"
#include "testing/run_program.h"

namespace nimbrel::agent {
namespace {

TEST(TemperatureText, AgreesWithNumpy) {
  const std::vector<float> values = {0.7f, 0.2f, 1.0f, 0.1f, 0.333f, 1.5f, 0.05f, 2.0f};
  std::string list;
  for (float v : values) list += (list.empty() ? "" : ",") + float_text(v);
  const std::string program = "import numpy\nfor v in [" + list +
                              "]:\n  f = numpy.float32(v)\n  print(repr(float(f)), repr(f))\n";
  auto run = nimbrel::testing::run_program({"/usr/bin/python3", "-c", program});
  if (!run || run->exit_code != 0) GTEST_SKIP() << "python3-numpy is not installed";
  std::istringstream lines(run->output);
  for (float v : values) {
    std::string widened, shortest;
    lines >> widened >> shortest;
    Request r;
    r.temperature = v;
    EXPECT_EQ(chat_body(r)["temperature"].dump(), widened) << v;
    EXPECT_EQ(proxy_body(r)["temperature"].dump(), shortest) << v;
  }
}

}  // namespace
}  // namespace nimbrel::agent
