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
// when there is no GL. Before the process's first web view: it opens and closes an EGL
// display of its own, which must not happen under a running engine.
std::optional<std::string> probe_gl_renderer();

// Starts making the process's choice on a thread of its own, so that loading the GL driver
// overlaps the program's start. Any thread; later calls do nothing.
void prepare_rendering();
// The process's choice (from NIMBREL_RENDERING, else from the probe), made once and logged;
// waits for prepare_rendering's thread, or makes the choice here if none was started.
const RenderingChoice& process_rendering();

}  // namespace nimbrel::shell
