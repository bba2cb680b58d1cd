#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "imaging/core/calcolonumerico.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat2;
using test::Raised;

TEST(Universe, FindAndJoin) {
    TUniverse u(8);
    u.Join(0, 1);  // equal ranks: the second becomes the root
    EXPECT_EQ(u.parent(0), 1);
    EXPECT_EQ(u.size(1), 2);
    EXPECT_EQ(u.num_sets(), 7);
    u.Join(2, 3);
    u.Join(4, 5);
    u.Join(6, 7);
    u.Join(1, 3);
    u.Join(5, 7);
    u.Join(3, 7);  // 0 -> 1 -> 3 -> 7
    EXPECT_EQ(u.find(0), 7);
    EXPECT_EQ(u.parent(0), 7);
    EXPECT_EQ(u.parent(1), 3);  // only the queried element is re-linked
    EXPECT_EQ(u.size(7), 8);
    EXPECT_EQ(u.num_sets(), 1);
    TUniverse v(3);
    v.Join(0, 1);
    v.Join(2, 1);  // rank 1 above rank 0: 2 joins under 1
    EXPECT_EQ(v.parent(2), 1);
    EXPECT_EQ(Raised([&] { v.Clear(-1); }), "Count non può essere negativo");
}

// The edge order is that of adjacent swaps of a greater weight (a stable
// ascending sort), shown against that very procedure on many equal weights.
TEST(Universe, ElementsOutsideTheForestRaise) {
    TUniverse u(3);
    for (int32_t x : {-1, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(Raised([&] { u.find(x); }), "Indice fuori dai limiti della matrice");
        EXPECT_EQ(Raised([&] { u.Join(x, 0); }), "Indice fuori dai limiti della matrice");
        EXPECT_EQ(Raised([&] { u.Join(0, x); }), "Indice fuori dai limiti della matrice");
        EXPECT_EQ(Raised([&] { u.size(x); }), "Indice fuori dai limiti della matrice");
        EXPECT_EQ(Raised([&] { u.parent(x); }), "Indice fuori dai limiti della matrice");
    }
    EXPECT_EQ(u.num_sets(), 3);
    EXPECT_EQ(Raised([&] { TUniverse().find(0); }), "Indice fuori dai limiti della matrice");
}

TEST(Segmentation, SortsEdgesStably) {
    std::mt19937 rng(3);
    TDynArrayEdge edges;
    for (int32_t i = 0; i < 300; ++i) edges.push_back({static_cast<float>(rng() % 7), i % 50, (i * 7) % 50});
    TDynArrayEdge bubble = edges;
    for (size_t pass = 0; pass < bubble.size(); ++pass)
        for (size_t i = 0; i + 1 < bubble.size() - pass; ++i)
            if (bubble[i].w > bubble[i + 1].w) std::swap(bubble[i], bubble[i + 1]);
    TUniverse u;
    SegmentGraph(50, edges, u, 1);
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].w, bubble[i].w);
        EXPECT_EQ(edges[i].a, bubble[i].a);
        EXPECT_EQ(edges[i].b, bubble[i].b);
    }
    TDynArrayEdge bad{{0, 0, 5}};
    EXPECT_EQ(Raised([&] { SegmentGraph(5, bad, u, 1); }), "Indice fuori dai limiti della matrice");
    TDynArrayEdge nan{{NAN, 0, 1}, {1, 1, 2}, {0, 2, 3}};
    SegmentGraph(4, nan, u, 1);
    EXPECT_TRUE(std::isnan(nan[2].w));
}

TEST(Segmentation, Regions) {
    const Mat2<float> flat(12, 9, std::vector<float>(108, 42.0f));
    TMatrice2D smooth;
    EXPECT_EQ(Segmentazione(flat, smooth, 0.8f, 300, 0), 1);
    EXPECT_EQ(Segmentazione(flat, smooth, 0, 300, 0), 1);  // no smoothing
    EXPECT_EQ(smooth.CodeType(), ct::FLOAT32);

    // Two flat halves with a sharp step: two regions once the thin strip the
    // smoothing leaves on the step is merged into a neighbour.
    std::vector<float> halves(20 * 10);
    for (int32_t i = 0; i < 200; ++i) halves[size_t(i)] = i % 20 < 10 ? 0.0f : 100.0f;
    EXPECT_EQ(Segmentazione(Mat2<float>(20, 10, halves), smooth, 0.5f, 5, 25), 2);
    // Without merging every pixel whose edges all exceed c stays alone.
    EXPECT_GT(Segmentazione(Mat2<float>(20, 10, halves), smooth, 0, -1, 0), 150);
    EXPECT_EQ(Segmentazione(Mat2<float>(0, 0, {}), smooth, 1, 1, 1), 0);  // an empty image
    EXPECT_EQ(Raised([&] { Segmentazione(Mat2<uint8_t>(1, 1, {1}), smooth, 1, 1, 1); }), "Tipo matrice non è float32");
}
