#pragma once
// Visual objects of the model language: edit fields and panels laid out with
// coordinates. They are model objects, children of the object they were read
// under; a panel's objects are its children and are listed in its List.
#include <cstdint>

#include "modellang/model/wcObjects.h"

namespace korva::modellang {

enum TTypeObj : uint8_t { tobEdit, tobPanel };
enum TCoorType : uint8_t { cotNull, cotPixels, cotPercentual, cotCell };

struct TCoord {
    TCoorType tipo = cotNull;
    int32_t Value = 0;
};

class TvcObject : public TwcObject {
public:
    explicit TvcObject(TwcObject* owner) : TwcObject(owner), FList(MakeChild<TwcList>()) {}

    TTypeObj Tipo() const { return FTipo; }
    void SetTipo(TTypeObj t) { FTipo = t; }
    // The child visual objects of a panel.
    TwcList& List() const { return *FList; }

    uint8_t Cols = 1;  // columns of a panel
    TCoord X, Y, Width, Heigth;

private:
    TTypeObj FTipo = tobEdit;
    TwcList* FList;
};

} // namespace korva::modellang
