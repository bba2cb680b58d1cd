#pragma once
// Annotations drawn on an image of a film page: a text label, a line with its
// length, a rectangle and an ellipse with region statistics and area, and an
// angle. An annotation lives in image coordinates (top-left based, image
// pixels), belongs to one channel (its owner, which lists and frees it),
// draws itself through the owner's coordinate mappings and answers hit tests
// in device pixels. Measurements are lines of text drawn beside the shape and
// joined to it by a dotted leader.
#include <cstdint>
#include <string>
#include <vector>

#include "display/canvas.h"
#include "imaging/core/geometria.h"
#include "platform/geometry.h"
#include "print/core/ChannelTrasform.h"

namespace korva {

enum class TStateObj : uint8_t { soNormal, soSelected };
enum class TUnitLength : uint8_t { ul_pixelMatrice, ul_pixelDevice, ul_mmMatrice, ul_mmDevice };

class TGrafObj {
public:
    // Hit tolerance in device pixels.
    static constexpr float NearDistance = 2.5f;

    TGrafObj() = default;
    virtual ~TGrafObj() = default;
    TGrafObj(const TGrafObj&) = delete;
    TGrafObj& operator=(const TGrafObj&) = delete;

    TChannelTrasform* Owner() const { return FOwner; }
    // Set by the channel that lists the annotation.
    void SetOwner(TChannelTrasform* owner) { FOwner = owner; }
    // Given by the channel when the annotation is added; never reused by it,
    // so a holder of the id finds the annotation or learns it is gone.
    uint64_t Id() const { return FId; }
    void SetId(uint64_t id) { FId = id; }
    TVector2f Pos() const { return FPos; }
    void SetPos(const TVector2f& p);
    TStateObj State() const { return FState; }
    virtual void SetState(TStateObj s) { FState = s; }
    const std::vector<std::string>& Linee() const { return FLinee; }
    TVector2f TexP() const { return FTexP; }
    void SetTexP(const TVector2f& p);  // the text stops following the shape
    bool IsAutoCalcText() const { return FIsAutoCalcText; }
    bool FastCalcola() const { return FFastCalcola; }
    void SetFastCalcola(bool v);

    virtual void CalcolaMisure() { FLinee.clear(); }
    void RicalcolaMisure() { CalcolaMisure(); }
    virtual void Clear();
    virtual void Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) = 0;
    virtual bool PointOnObj(const TPoint& P, const TRecDatiTrasf& trasf) const;
    // Handle index at P or -1.
    virtual int32_t FindIndexPoint(const TPoint& P, const TRecDatiTrasf& trasf) const;
    virtual void MovePoint(int32_t idxPoint, const TVector2f& P);
    // The text follows the shape from now on; its position is recomputed.
    virtual void AutoCalcTexPoint() { FIsAutoCalcText = true; }
    // The image point where the leader meets the shape.
    virtual TVector2f CalcLinkText() const = 0;

    // ---- Plane geometry
    static bool PointInSegment(const TPoint& P, const TPoint& A, const TPoint& B);
    static TVector2f PointOnSegment(const TVector2f& P, const TVector2f& A, const TVector2f& B);
    static TVector2f PolarToVector(float Length, float theta);
    static float DistancePoints(const TVector2f& P, const TVector2f& Q);
    static TVector2f PointBeetwen(const TVector2f& P, const TVector2f& Q, float t);
    static TVector2f PointBeetwenDist(const TVector2f& P, const TVector2f& Q, float s);
    static bool IntersectRette(const TVector2f& P1, const TVector2f& P2, const TVector2f& Q1, const TVector2f& Q2,
                               TVector2f& T);
    static float AngoloRetta(const TVector2f& P, const TVector2f& Q);
    static TVector2f IntersectPerp(const TVector2f& P, const TVector2f& Q1, const TVector2f& Q2);
    static TVector2f PointToFloat(const TPoint& P) { return {float(P.X), float(P.Y)}; }
    static TPoint FloatToPoint(const TVector2f& P) { return {RoundSingle(P.x), RoundSingle(P.y)}; }

    // Selected: the owner's selection colour; else its measurement colour
    // (red and yellow without an owner).
    uint32_t GetColor() const;
    // Selected as drawn with trasf (never on a film's output), and the colour that goes with it.
    bool DrawnSelected(const TRecDatiTrasf& trasf) const {
        return FState == TStateObj::soSelected && trasf.ShowSelection;
    }
    uint32_t DrawColor(const TRecDatiTrasf& trasf) const;
    static void DrawHandleRound(TCanvas& canvas, const TPoint& P);
    static void DrawHandleSquare(TCanvas& canvas, const TPoint& P);
    // The device image of Q lies within NearDistance of P.
    bool NearPoint(const TPoint& P, const TVector2f& Q, const TRecDatiTrasf& trasf) const;
    void DrawTesto(TCanvas& canvas, const TRecDatiTrasf& trasf) const;

protected:
    uint32_t Color(bool selected) const;
    TPoint DC(const TVector2f& Q, const TRecDatiTrasf& trasf) const { return FOwner->Coord_MD_to_DC(Q, trasf); }
    // Whether the owner's image has a pixel size (plane lengths in mm).
    bool HasPixelSize() const;
    void AfterShapeChange();

    uint64_t FId = 0;
    TChannelTrasform* FOwner = nullptr;
    TVector2f FPos{0, 0};
    TStateObj FState = TStateObj::soNormal;
    std::vector<std::string> FLinee;
    TVector2f FTexP{0, 0};
    bool FIsAutoCalcText = true;
    bool FFastCalcola = false;
};

class TGOLabel : public TGrafObj {
public:
    std::string Caption;
    TFontColor Font{{"Arial", -24}, 0x00AAAA};
    TBrush Brush{0xFFFFFF, TBrushStyle::bsClear};
    int32_t Height = 24;
    TUnitLength UnitHeight = TUnitLength::ul_pixelDevice;
    // The device rectangle of the text at the last drawing.
    TRect Rt{0, 0, 0, 0};

    void Clear() override;
    void Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) override;
    bool PointOnObj(const TPoint& P, const TRecDatiTrasf& trasf) const override;
    TVector2f CalcLinkText() const override { return FPos; }
    // The font height in device pixels for the label's unit.
    int32_t DeviceHeight(const TRecDatiTrasf& trasf) const;
};

// Line, rectangle and ellipse: a shape from Pos to Pos + P.
class TGOShape : public TGrafObj {
public:
    TVector2f P() const { return FP; }
    void SetP(const TVector2f& p);
    void Clear() override;
    int32_t FindIndexPoint(const TPoint& Pt, const TRecDatiTrasf& trasf) const override;
    void MovePoint(int32_t idxPoint, const TVector2f& Pt) override;

protected:
    // The device images of Pos and Pos + P.
    void DeviceCorners(const TRecDatiTrasf& trasf, TPoint& a, TPoint& b) const {
        a = DC(FPos, trasf);
        b = DC(AddVector2f(FPos, FP), trasf);
    }

    TVector2f FP{0, 0};
};

class TGOLine : public TGOShape {
public:
    float LengthPixels() const { return ToSingle(LengthVector2f(FP)); }
    float LengthMM() const;
    void CalcolaMisure() override;
    void Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) override;
    bool PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const override;
    void AutoCalcTexPoint() override;
    TVector2f CalcLinkText() const override;
};

// Rectangle and ellipse: region statistics and area.
class TGOArea : public TGOShape {
public:
    void CalcolaMisure() override;
    void AutoCalcTexPoint() override;

protected:
    virtual bool IsEllipse() const = 0;
};

class TGORectangle : public TGOArea {
public:
    void Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) override;
    bool PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const override;
    TVector2f CalcLinkText() const override;

protected:
    bool IsEllipse() const override { return false; }
};

class TGOEllisse : public TGOArea {
public:
    void Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) override;
    bool PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const override;
    TVector2f CalcLinkText() const override;

protected:
    bool IsEllipse() const override { return true; }
};

class TGOAngolo : public TGrafObj {
public:
    TVector2f A() const { return FA; }
    TVector2f B() const { return FB; }
    void SetA(const TVector2f& a);
    void SetB(const TVector2f& b);
    void Clear() override;
    void CalcolaMisure() override;
    void Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) override;
    bool PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const override;
    int32_t FindIndexPoint(const TPoint& Pt, const TRecDatiTrasf& trasf) const override;
    void MovePoint(int32_t idxPoint, const TVector2f& Pt) override;
    void AutoCalcTexPoint() override;
    TVector2f CalcLinkText() const override;

private:
    TVector2f FA{0, 0}, FB{0, 0};
};

} // namespace korva
