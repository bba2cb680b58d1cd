#pragma once
// The texture state of the OpenGL context current on the calling thread: the
// active texture unit, which targets are enabled and bound, the texture
// environment mode, the implementation's size limits, and uploads of pixel
// maps and matrices as textures.
//
// The kernel keeps no state of its own: every call reads or writes the current
// context, so it is valid only on a thread with a current context (otherwise
// MsgContextGLMissing) that offers the compatibility-profile functions
// (otherwise MsgContextGLLegacy). After each OpenGL call the error flag is
// read; an error raises "Errore <operation>: <number>", the number in decimal
// (for example "Errore SetMode: 1280").
#include <cstdint>

#include "display/mappa.h"
#include "imaging/core/matrixes.h"

namespace korva {

class TKernelTextureGL {
public:
    // The four texture targets, in the order 1D, 2D, 3D, cube map.
    enum class TTarget : uint8_t { T1D, T2D, T3D, CubeMap };

    // Active unit as an index from GL_TEXTURE0 ("GetCurrentUnitTexture", "SetCurrentUnitTexture").
    int32_t CurrentUnitTexture() const;
    void SetCurrentUnitTexture(int32_t value) const;

    // Whether a target is enabled ("GetEnable_1D" ... "SetEnable_CubeMap").
    bool Enable(TTarget t) const;
    void SetEnable(TTarget t, bool on) const;
    bool Enable_1D() const { return Enable(TTarget::T1D); }
    bool Enable_2D() const { return Enable(TTarget::T2D); }
    bool Enable_3D() const { return Enable(TTarget::T3D); }
    bool Enable_CubeMap() const { return Enable(TTarget::CubeMap); }
    void SetEnable_1D(bool on) const { SetEnable(TTarget::T1D, on); }
    void SetEnable_2D(bool on) const { SetEnable(TTarget::T2D, on); }
    void SetEnable_3D(bool on) const { SetEnable(TTarget::T3D, on); }
    void SetEnable_CubeMap(bool on) const { SetEnable(TTarget::CubeMap, on); }

    // The texture object bound to a target ("GetLink_1D_TexObj" ... "SetLink_CubeMap_TexObj").
    int32_t Link_TexObj(TTarget t) const;
    void SetLink_TexObj(TTarget t, int32_t hndTex) const;
    int32_t Link_1D_TexObj() const { return Link_TexObj(TTarget::T1D); }
    int32_t Link_2D_TexObj() const { return Link_TexObj(TTarget::T2D); }
    int32_t Link_3D_TexObj() const { return Link_TexObj(TTarget::T3D); }
    int32_t Link_CubeMap_TexObj() const { return Link_TexObj(TTarget::CubeMap); }
    void SetLink_1D_TexObj(int32_t h) const { SetLink_TexObj(TTarget::T1D, h); }
    void SetLink_2D_TexObj(int32_t h) const { SetLink_TexObj(TTarget::T2D, h); }
    void SetLink_3D_TexObj(int32_t h) const { SetLink_TexObj(TTarget::T3D, h); }
    void SetLink_CubeMap_TexObj(int32_t h) const { SetLink_TexObj(TTarget::CubeMap, h); }

    // The texture environment mode (GL_REPLACE, GL_MODULATE ...) ("GetMode", "SetMode").
    int32_t Mode() const;
    void SetMode(int32_t value) const;

    // Limits of the implementation.
    int32_t MaxSizeTexture() const;
    int32_t MaxSizeTexture3D() const;
    int32_t MaxSizeTextureCubeMap() const;
    int32_t MaxUnitTexture() const;

    // Clears the four Enable flags.
    void Disable() const;

    int32_t CreateTextureObj() const;
    void DestroyTextureObj(int32_t hndTex) const;

    // Uploads as the level-0 texture of the target bound in the active unit.
    // The map goes as RGBA unsigned bytes of its width and height, so its blue
    // byte arrives in the red channel.
    void SetTexture2D(const TMappa& mappa) const;
    // UINT32: each element's four bytes as RGBA; UINT16: one-component
    // luminance; any other type MsgTipoMatriceGL. A pending error is read and
    // discarded first.
    void SetTexture2D(const TMatrice2D& M) const;
    // UINT32 only (MsgTipoMatriceUInt32); errors report as "SetTexture2D".
    void SetTexture1D(const TMatrice1D& M) const;
    // UINT32 only (MsgTipoMatriceUInt32); MsgTexImage3D when the context has
    // no 3D texture upload.
    void SetTexture3D(const TMatrice3D& M) const;
};

// The process-wide kernel (stateless: one object serves every thread and context).
inline constexpr TKernelTextureGL KernelTextureGL{};

} // namespace korva
