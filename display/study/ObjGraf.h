#pragma once
// TObjGraf: the base of the measurements kept per image (line, ellipse,
// rectangle, angle), in the image's centred pixel coordinates. The shapes
// themselves come with the panels; the image owns, selects and frees them
// through this base.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/geometria.h"
#include "imaging/core/sistemacoordinate.h"

namespace korva {

class TDatiImage;
class TDisplay;

class TObjGraf {
public:
    // Near: below this many display pixels.
    static constexpr float NearDistance = 2.5f;

    TObjGraf() = default;
    virtual ~TObjGraf() = default;
    TObjGraf(const TObjGraf&) = delete;
    TObjGraf& operator=(const TObjGraf&) = delete;

    virtual void Draw(TDisplay& display, const TRefGlobale& refDisplay) = 0;
    virtual void Calculate(TDatiImage& dati) = 0;
    // -1 the text, 1..3 a handle, 0 none. The base answers for the text only.
    virtual int32_t MouseInPoint(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay);
    virtual bool MouseInObject(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay) = 0;
    virtual void MovePoint(int32_t idxPoint, const TVector2f& P) = 0;
    virtual void AutoCalcTexPoint() = 0;
    virtual TVector2f CalcLinkText() = 0;

    // Toggles the selection when P hits the shape; returns the hit.
    bool Select(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay);
    void MoveCenterDelta(const TVector2f& dP);
    // The display pixel of an image point.
    static TVector2i Screen(const TVector2f& Q, const TVector2i& Dims, const TRefGlobale& refDisplay);

    TVector2f C;
    bool IsSelect = false;
    std::vector<std::string> Linee;
    TVector2f TexP;
    bool IsAutoCalcText = true;
};

} // namespace korva
