/*
 * Decides, once per process, whether the web view paints through GL or on the processor. The work
 * runs on a thread of its own: it reads the environment variable, asks EGL for a renderer name
 * unless the variable settles the matter, and passes both to a pure function that picks the mode
 * and words the reason. A once flag and a shared future carry the result to callers, who wait only
 * if it is not ready yet. Failures while probing end as an empty renderer, which counts as
 * software.
 */
#include "platform/shell/rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/log/log.h"

namespace nimbrel::shell {

namespace {

// The renderers that draw on the processor: Mesa's, Google's, and the one Windows lends a
// Linux guest without a GPU.
constexpr std::array<std::string_view, 6> software_names = {"llvmpipe", "softpipe", "software rasterizer",
                                                            "swrast",   "swiftshader", "basic render driver"};

// An EGL display with a current context but no surface; null when this EGL has none.
EGLDisplay open_display() {
  // Asked without a display, EGL lists its client extensions. An EGL that cannot do so answers
  // null, which is read here as an empty list.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const std::string_view extensions = client != nullptr ? client : "";
  if (extensions.find("EGL_MESA_platform_surfaceless") != std::string_view::npos) {
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display != nullptr) {
      EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) return display;
    }
  }
  // Reached when the surfaceless platform is missing or fails to initialize. The default display
  // may need a running display server.
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) return display;
  return EGL_NO_DISPLAY;
}

// Expects an initialized display and leaves it open for the caller. Any step that fails gives an
// empty result.
std::optional<std::string> renderer_of(EGLDisplay display) {
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return std::nullopt;
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = EGL_NO_CONFIG_KHR;
  EGLint configs = 0;
  // A display without surfaces may have no configs at all: a context then needs none.
  if (eglChooseConfig(display, config_attributes, &config, 1, &configs) != EGL_TRUE || configs < 1) {
    config = EGL_NO_CONFIG_KHR;
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  // Nothing needs undoing before this point; from here on, each path must reach eglDestroyContext.
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  std::optional<std::string> renderer;
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (get_string != nullptr && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
    constexpr unsigned int gl_renderer = 0x1F01;  // GL_RENDERER, without the GL headers
    // The text belongs to the GL, so it is copied while the context is still current.
    if (const unsigned char* text = get_string(gl_renderer)) renderer = reinterpret_cast<const char*>(text);
    // EGL puts off destroying a context that is still current, so it is released first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

RenderingChoice make_choice() {
  const char* variable = std::getenv(rendering_variable);
  const std::string_view forced = variable != nullptr ? variable : "";
  const bool probe = forced != "accelerated" && forced != "software";
  // Only the two exact words skip the probe, and with it the loading of the driver. "auto", an
  // empty value and "fast" all probe.
  RenderingChoice made = choose_rendering(forced, probe ? probe_gl_renderer() : std::nullopt);
  log::info("nimbrel_lib::desktop", "web view rendering",
            {{"mode", made.rendering == Rendering::software ? "software" : "accelerated"}, {"reason", made.reason}});
  return made;
}

std::once_flag prepared;
std::shared_future<RenderingChoice> choice;

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  // Only the renderer's name is lowered, so entries in software_names must be lower case to match.
  const std::string name = ascii_lower(gl_renderer);
  return std::ranges::any_of(software_names, [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

RenderingChoice choose_rendering(std::string_view forced, const std::optional<std::string>& gl_renderer) {
  const std::string variable = rendering_variable;
  if (forced == "accelerated") return {Rendering::accelerated, variable + "=accelerated"};
  if (forced == "software") return {Rendering::software, variable + "=software"};
  // An unknown value counts as unset, and says so.
  const std::string unknown =
      forced.empty() || forced == "auto" ? "" : " (" + variable + "=" + std::string(forced) + " is not a choice)";
  // With "fast" forced and no renderer, the reason reads "no GL (NIMBREL_RENDERING=fast is not a
  // choice)".
  if (!gl_renderer) return {Rendering::software, "no GL" + unknown};
  if (is_software_renderer(*gl_renderer)) return {Rendering::software, "software GL: " + *gl_renderer + unknown};
  return {Rendering::accelerated, "GL: " + *gl_renderer + unknown};
}

std::optional<std::string> probe_gl_renderer() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  std::optional<std::string> renderer = renderer_of(display);
  // Ends the display for all its users in the process, since EGL hands out the same default
  // display to each caller.
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

void prepare_rendering() {
  // Without launch::async the library could put the work off until the first get(), and nothing
  // would overlap the start.
  std::call_once(prepared, [] { choice = std::async(std::launch::async, make_choice).share(); });
}

const RenderingChoice& process_rendering() {
  // Makes sure the future is valid before get(), which also waits for the result. The returned
  // reference points into the shared state that choice keeps alive.
  prepare_rendering();
  return choice.get();
}

}  // namespace nimbrel::shell
