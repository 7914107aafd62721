#include "platform/shell/rendering.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace nimbrel::shell::testing {
namespace {

// GL_RENDERER strings as Mesa, the GPU vendors' drivers and the software renderers report them.
TEST(RenderingChoice, FromTheRendererTheEngineWouldGet) {
  const struct {
    const char* renderer;
    Rendering expected;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Rendering::software},
      {"softpipe", Rendering::software},
      {"Software Rasterizer", Rendering::software},
      {"SwiftShader Device (Subzero)", Rendering::software},
      {"D3D12 (Microsoft Basic Render Driver)", Rendering::software},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Rendering::accelerated},
      {"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", Rendering::accelerated},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", Rendering::accelerated},
      {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", Rendering::accelerated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renderer);
    const RenderingChoice choice = choose_rendering("", std::string(c.renderer));
    EXPECT_EQ(choice.rendering, c.expected);
    EXPECT_NE(choice.reason.find(c.renderer), std::string::npos) << choice.reason;
  }
  // No GL at all: the engine could not composite on it either.
  EXPECT_EQ(choose_rendering("", std::nullopt), (RenderingChoice{Rendering::software, "no GL"}));
}

TEST(RenderingChoice, TheVariableForcesEitherWay) {
  const std::optional<std::string> gpu = "NVIDIA GeForce RTX 3060/PCIe/SSE2";
  const std::optional<std::string> cpu = "llvmpipe (LLVM 15.0.6, 256 bits)";
  EXPECT_EQ(choose_rendering("software", gpu), (RenderingChoice{Rendering::software, "NIMBREL_RENDERING=software"}));
  EXPECT_EQ(choose_rendering("accelerated", cpu),
            (RenderingChoice{Rendering::accelerated, "NIMBREL_RENDERING=accelerated"}));
  EXPECT_EQ(choose_rendering("auto", cpu).rendering, Rendering::software);
  // A value that is no choice is read as unset, and the log says so.
  const RenderingChoice odd = choose_rendering("fast", gpu);
  EXPECT_EQ(odd.rendering, Rendering::accelerated);
  EXPECT_NE(odd.reason.find("NIMBREL_RENDERING=fast is not a choice"), std::string::npos) << odd.reason;
  EXPECT_EQ(choose_rendering("Software", gpu).rendering, Rendering::accelerated);  // the words are exact
}

// The probe reads the renderer of a real context: Mesa told to draw in software answers with a
// software renderer (or, without Mesa's EGL, there is no GL). In a process of its own, as the
// program probes before any web view.
TEST(RenderingProbe, SeesASoftwareRendererAsSuch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        const std::optional<std::string> renderer = probe_gl_renderer();
        const bool software = choose_rendering("", renderer).rendering == Rendering::software;
        // Twice: the first probe's display was closed cleanly. Ended without the exit
        // handlers: the GL driver, unloaded by then, leaves allocations behind that a leak
        // check at exit would count against this process.
        ::_exit(software && probe_gl_renderer() == renderer ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nimbrel::shell::testing
