#pragma once
// The measurements a user draws on an image: a line with its length, an
// ellipse and a rectangle with the statistics and area of the region they
// enclose, and an angle between two arms. Points are in the image's centred
// pixel coordinates, relative to the anchor C; drawing and hit tests take
// them to the display through the view frame.
#include <cstdint>
#include <memory>

#include "display/study/ObjGraf.h"

namespace korva {

class TMeasure : public TObjGraf {
public:
    TMeasure(uint32_t color, uint32_t colorSel) : FColor(color), FColorSel(colorSel) {}
    void Draw(TDisplay& display, const TRefGlobale& refDisplay) override;
    void MovePoint(int32_t idxPoint, const TVector2f& P) override;
    void DrawTesto(TDisplay& display, const TRefGlobale& refDisplay);

    static bool PointInSegment(const TVector2i& P, const TVector2i& A, const TVector2i& B);
    static TVector2f PointOnSegment(const TVector2f& P, const TVector2f& A, const TVector2f& B);

protected:
    virtual void DrawShape(TDisplay& display, const TRefGlobale& refDisplay) = 0;
    // Moves handle 1..3; false for another index.
    virtual bool MoveHandle(int32_t idxPoint, const TVector2f& P) = 0;
    static bool Near(const TVector2i& P, const TVector2i& Q);
    void Handle(TDisplay& display, const TVector2i& p) const;  // square when selected, else a dot

    uint32_t FColor, FColorSel;
};

// Two-point shapes: the line, the ellipse and the rectangle (P relative to C).
class TTwoPointGraf : public TMeasure {
public:
    using TMeasure::TMeasure;
    int32_t MouseInPoint(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& refDisplay) override;
    TVector2f P;

protected:
    bool MoveHandle(int32_t idxPoint, const TVector2f& Q) override;
};

class TLineGraf : public TTwoPointGraf {
public:
    using TTwoPointGraf::TTwoPointGraf;
    void Calculate(TDatiImage& dati) override;
    bool MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& refDisplay) override;
    void AutoCalcTexPoint() override;
    TVector2f CalcLinkText() override;

protected:
    void DrawShape(TDisplay& display, const TRefGlobale& refDisplay) override;
    bool MoveHandle(int32_t idxPoint, const TVector2f& Q) override;
};

// The region shapes: statistics of the panel's frame and the area.
class TRegionGraf : public TTwoPointGraf {
public:
    using TTwoPointGraf::TTwoPointGraf;
    void Calculate(TDatiImage& dati) override;
    void AutoCalcTexPoint() override;

protected:
    virtual bool IsEllipse() const = 0;
};

class TCircleGraf : public TRegionGraf {
public:
    using TRegionGraf::TRegionGraf;
    bool MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& refDisplay) override;
    TVector2f CalcLinkText() override;

protected:
    bool IsEllipse() const override { return true; }
    void DrawShape(TDisplay& display, const TRefGlobale& refDisplay) override;
};

class TSquareGraf : public TRegionGraf {
public:
    using TRegionGraf::TRegionGraf;
    bool MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& refDisplay) override;
    TVector2f CalcLinkText() override;

protected:
    bool IsEllipse() const override { return false; }
    void DrawShape(TDisplay& display, const TRefGlobale& refDisplay) override;
};

class TAngleGraf : public TMeasure {
public:
    using TMeasure::TMeasure;
    void Calculate(TDatiImage& dati) override;
    int32_t MouseInPoint(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& refDisplay) override;
    bool MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& refDisplay) override;
    void AutoCalcTexPoint() override;
    TVector2f CalcLinkText() override;
    TVector2f A, B;

protected:
    void DrawShape(TDisplay& display, const TRefGlobale& refDisplay) override;
    bool MoveHandle(int32_t idxPoint, const TVector2f& Q) override;
};

// A measurement of kind 1 line, 2 ellipse, 3 rectangle, 4 angle; nullptr for another kind.
std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind, uint32_t color = 0x00FFFF, uint32_t colorSel = 0x0000FF);

} // namespace korva
