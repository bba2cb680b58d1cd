#pragma once
// Test fixture: a panel core that records what a channel asks of it.
#include <algorithm>
#include <cstdint>

#include "print/core/ChannelTrasform.h"

namespace korva::test {

struct FakeCore : TChannelCore {
    uint8_t tipo = TIPO_MATRIX;
    int32_t stato = STATO_CURRENT;
    int updates = 0, refreshes = 0;
    TChannelTrasform* destroyed = nullptr;
    TMatrice2D md;

    uint8_t TipoUpdate() const override { return tipo; }
    int32_t Stato() const override { return stato; }
    void LowerStato(int32_t s) override { stato = std::min(stato, s); }
    void UpdateDisplay() override { ++updates; }
    void RefreshMatrici() override { ++refreshes; }
    const TMatrice2D& MD() const override { return md; }
    void ChannelDestroyed(TChannelTrasform* ch) override { destroyed = ch; }
};

} // namespace korva::test
