// Disjoint sets and graph-based segmentation.
#include "imaging/core/calcolonumerico.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/convolution.h"
#include "platform/error.h"

namespace korva {

namespace {
}

void TUniverse::Clear(int32_t elements) {
    // A negative count is rejected before elts or num change.
    if (elements < 0) throw EKorva(msg::NegativeCount);
    elts.resize(static_cast<size_t>(elements));
    // Each element starts as its own root with rank 0 and size 1.
    for (int32_t i = 0; i < elements; ++i) elts[static_cast<size_t>(i)] = {0, i, 1};
    num = elements;
}

size_t TUniverse::Index(int32_t x) const {
    if (x < 0 || static_cast<size_t>(x) >= elts.size()) throw EKorva(msg::MatrixIndexOutOfRange);
    return static_cast<size_t>(x);
}

int32_t TUniverse::find(int32_t x) {
    // Called only for its range check, which throws before elts is read.
    Index(x);
    int32_t y = x;
    while (elts[static_cast<size_t>(y)].p != y) y = elts[static_cast<size_t>(y)].p;
    // Only x is re-pointed. With the chain 4→3→2→1, find(4) sets p[4] to 1 while p[3] stays 2.
    elts[static_cast<size_t>(x)].p = y;
    return y;
}

void TUniverse::Join(int32_t x, int32_t y) {
    // x and y must be distinct roots: num drops on every call and sizes are added without checks.
    TUni_elt& ex = elts[Index(x)];
    TUni_elt& ey = elts[Index(y)];
    if (ex.rank > ey.rank) {
        ey.p = x;
        ex.size += ey.size;
    } else {
        ex.p = y;
        ey.size += ex.size;
        if (ex.rank == ey.rank) ++ey.rank;
    }
    --num;
}

void SegmentGraph(int32_t n, TDynArrayEdge& edges, TUniverse& u, float c) {
    // Edge ends are validated before sorting or clearing, so a bad edge leaves edges and u
    // untouched.
    for (const TEdge& e : edges)
        if (e.a < 0 || e.a >= n || e.b < 0 || e.b >= n) throw EKorva(msg::MatrixIndexOutOfRange);
    // Ascending and stable, as adjacent swaps of a greater weight would leave
    // them; NaN weights compare equal to each other and above every number.
    std::stable_sort(edges.begin(), edges.end(), [](const TEdge& x, const TEdge& y) {
        // NaN against NaN is false both ways, so such edges tie and keep their order.
        return !std::isnan(x.w) && (std::isnan(y.w) || x.w < y.w);
    });
    u.Clear(n);
    // Thresholds are indexed by root and start at c for every singleton.
    std::vector<float> threshold(static_cast<size_t>(n), c);
    for (const TEdge& e : edges) {
        const int32_t a = u.find(e.a), b = u.find(e.b);
        // A NaN weight fails both comparisons, so NaN edges never join sets.
        if (a != b && e.w <= threshold[static_cast<size_t>(a)] && e.w <= threshold[static_cast<size_t>(b)]) {
            u.Join(a, b);
            const int32_t r = u.find(a);
            // The new root may be a or b, so it is looked up again. Example: with c = 300, two
            // singletons joined by weight 5 give size 2 and a threshold of 5 + 150 = 155.
            threshold[static_cast<size_t>(r)] = static_cast<float>(e.w + static_cast<double>(c) / u.size(r));
        }
    }
}

int32_t Segmentazione(const TMatrice2D& M, TMatrice2D& outMat, float s, float c, int32_t min_size) {
    // Edges are weighted from the blurred outMat, not from M.
    blurGaussian(M, outMat, s, s, 0.01);
    const int32_t W = outMat.SizeX(), H = outMat.SizeY();
    const float* v = outMat.Data<float>();
    TDynArrayEdge edges;
    // Each pixel adds at most four edges.
    edges.reserve(static_cast<size_t>(outMat.Count()) * 4);
    const auto add = [&](int32_t a, int32_t b) { edges.push_back({std::fabs(v[a] - v[b]), a, b}); };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const int32_t i = x + y * W;
            // Right, down, down-right and up-right: each pair of eight-neighbours appears once.
            if (x < W - 1) add(i, i + 1);
            if (y < H - 1) add(i, i + W);
            if (x < W - 1 && y < H - 1) add(i, i + W + 1);
            if (x < W - 1 && y > 0) add(i, i - W + 1);
        }
    TUniverse u;
    // The edges are sorted in place, so the pass below also merges along ascending weights.
    SegmentGraph(outMat.Count(), edges, u, c);
    for (const TEdge& e : edges) {
        const int32_t a = u.find(e.a), b = u.find(e.b);
        // Small regions are merged regardless of thresholds.
        if (a != b && (u.size(a) < min_size || u.size(b) < min_size)) u.Join(a, b);
    }
    return u.num_sets();
}

} // namespace korva
