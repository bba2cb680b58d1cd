// Any bytes as an HL7 segment: parsing raises the codec's errors or gives a
// segment whose text parses back into the same fields; a patient read from it, written
// into a fresh PID and read again, comes back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/pacs/HL7.h"
#include "archive/pacs/ObjPacs.h"
#include "platform/error.h"

using namespace korva;

namespace {
// The values of a field without trailing empty items at any level.
std::vector<std::vector<std::vector<std::string>>> Values(const THL7Field& f) {
    std::vector<std::vector<std::vector<std::string>>> reps(static_cast<size_t>(f.ValueCount()));
    for (int r = 0; r < f.ValueCount(); ++r) {
        auto& comps = reps[static_cast<size_t>(r)];
        for (int c = 0; c < f.GetComponentCount(r); ++c) {
            std::vector<std::string> subs;
            for (int k = 0; k < f.GetSubComponentCount(r, c); ++k) subs.push_back(f.GetSubComponent(r, c, k));
            while (!subs.empty() && subs.back().empty()) subs.pop_back();
            comps.push_back(std::move(subs));
        }
        while (!comps.empty() && comps.back().empty()) comps.pop_back();
    }
    while (!reps.empty() && reps.back().empty()) reps.pop_back();
    return reps;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the separators: the defaults or another set.
    THL7Separators seps;
    if (data[0] & 1) seps = {'!', '#', '%', '*', '@'};
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    THL7Segment seg(seps);
    try {
        seg.SetSegment(text);
    } catch (const EKorva&) {
        return 0;
    }
    // The joined text parses into the same values. Trailing empty pieces may
    // shrink on the way (a separator ending a text adds no piece), and they
    // hold nothing, so they are left out of the comparison.
    THL7Segment again(seps);
    again.SetSegment(seg.Segment());
    const bool msh = seg.TypeSegment() == "MSH";
    if (Values(seg.GetFields(0)) != Values(again.GetFields(0))) std::abort();
    // "MSH^" becomes "MSH" and then keeps its next field raw: nothing more to compare.
    if (again.TypeSegment() != seg.TypeSegment()) return 0;
    for (int j = 1, n = std::max(seg.Count(), again.Count()); j < n; ++j) {
        if (msh && j == 1) {
            if (seg.GetFields(j).Text0() != again.GetFields(j).Text0()) std::abort();
        } else if (Values(seg.GetFields(j)) != Values(again.GetFields(j))) {
            std::abort();
        }
    }

    seg.SetTypeSegment("PID");
    TPaziente p;
    try {
        p.ReadFromHL7(seg);
    } catch (const EKorva&) {
        return 0;
    }
    THL7Segment out(seps);
    out.SetTypeSegment("PID");
    p.WriteToSegment(out);
    THL7Segment back(seps);
    back.SetSegment(out.Segment());
    TPaziente q;
    q.ReadFromHL7(back);
    q.Id = p.Id;
    if (!q.Ugual(p)) std::abort();
    return 0;
}
