#pragma once
// How the web view paints: through the engine's GL compositing, or on the processor. GL
// compositing pays off on a graphics processor; on a software GL (no GPU, a virtual or remote
// display) every new kind of drawing first compiles its shaders on the processor, and the
// window then stalls for hundreds of milliseconds, so there the view paints on the processor.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::shell {

enum class Rendering { accelerated, software };

struct RenderingChoice {
  Rendering rendering = Rendering::accelerated;
  std::string reason;  // for the log: what the choice was made from
  friend bool operator==(const RenderingChoice&, const RenderingChoice&) = default;
};

// The environment variable that forces a choice: "accelerated" or "software" ("auto", or
// unset, chooses from the GL).
inline constexpr const char* rendering_variable = "NIMBREL_RENDERING";

// Whether a GL_RENDERER string names a renderer that draws on the processor.
bool is_software_renderer(std::string_view gl_renderer);

// `forced` is the variable's value (empty when unset); `gl_renderer` the GL_RENDERER the
// engine would get, none when no GL could be had at all.
RenderingChoice choose_rendering(std::string_view forced, const std::optional<std::string>& gl_renderer);

// The GL_RENDERER of an off-screen EGL context, as the web engine's process makes one; none
// when there is no GL. Main thread, before the first web view: it opens and closes its own
// EGL display.
std::optional<std::string> probe_gl_renderer();

}  // namespace nimbrel::shell
