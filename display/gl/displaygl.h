#pragma once
// The optional OpenGL context of a drawing surface: an off-screen context
// whose frame buffer has the surface's size (8 bits per colour and alpha, a
// depth buffer), activated around OpenGL drawing and copied onto the surface
// by SwapBuffersGL. Nothing in the viewer switches it on.
//
// The context is made through the application's platform integration, so a
// QGuiApplication must exist and the calls belong to the GUI thread. The
// surface must outlive this object.
#include <cstdint>
#include <memory>

#include "display/display.h"
#include "display/mappa.h"

namespace korva {

class TDisplayGL {
public:
    // No context yet.
    explicit TDisplayGL(TDisplay& display);
    ~TDisplayGL();
    TDisplayGL(const TDisplayGL&) = delete;
    TDisplayGL& operator=(const TDisplayGL&) = delete;

    // Whether the context exists. Setting it creates the context (cleared to
    // red with alpha 0, depth cleared; MsgContextGLCreate when it cannot be
    // made, leaving none) or frees it.
    bool IsContexGL() const { return FContext != nullptr; }
    void SetIsContexGL(bool on);
    // Frees any context and makes a new one.
    void CreateContexGL();
    void DestroyContexGL();

    // Make the context current (its frame buffer bound) or release it;
    // MsgContextGLMissing without a context. When the surface has been resized
    // since the context was made, activation makes a new context of the new
    // size first (textures and other state of the old one are gone).
    void ActivateGL();
    void DeactiveGL();
    // Reads the frame buffer into the frame map (sized to the surface) and
    // draws it at (0, 0) upright: the frame buffer's top row becomes the
    // surface's top row. The context is released also when reading fails.
    // MsgContextGLMissing without a context.
    void SwapBuffersGL();
    // The frame of the last SwapBuffersGL, as drawn; nullptr before the first.
    const TMappa* MappaTem() const { return FMappaTem.get(); }

private:
    struct TContext;

    TDisplay& FDisplay;
    std::unique_ptr<TContext> FContext;
    std::unique_ptr<TMappa> FMappaTem;
};

} // namespace korva
