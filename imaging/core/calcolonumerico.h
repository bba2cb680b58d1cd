#pragma once
// Graph-based image segmentation: the image is smoothed, every pixel is
// joined to its eight neighbours by edges weighted with their difference, and
// regions grow along the lightest edges while the difference stays below each
// region's internal threshold. TUniverse is the disjoint-set forest it grows
// them in.
#include <cstdint>
#include <vector>

#include "imaging/core/matrixes.h"

namespace korva {

// An edge between the pixels of linear indices a and b (x + y*SizeX).
struct TEdge {
    float w = 0;
    int32_t a = 0, b = 0;
};
using TDynArrayEdge = std::vector<TEdge>;

struct TUni_elt {
    int32_t rank = 0;
    int32_t p = 0;     // parent; itself for a root
    int32_t size = 1;  // elements of the set, for a root
};

class TUniverse {
public:
    explicit TUniverse(int32_t elements = 0) { Clear(elements); }
    // elements singletons ("Count non può essere negativo" below 0).
    // Every method below raises "Indice fuori dai limiti della matrice" for an
    // element outside 0..elements()-1.
    void Clear(int32_t elements);
    // The root of x's set; x is re-linked straight to it (only x).
    int32_t find(int32_t x);
    // Joins the sets of the roots x and y by rank: the higher rank becomes the
    // root; on equal ranks y does and its rank grows.
    void Join(int32_t x, int32_t y);
    int32_t size(int32_t x) const { return elts[Index(x)].size; }
    int32_t parent(int32_t x) const { return elts[Index(x)].p; }
    int32_t num_sets() const { return num; }
    int32_t elements() const { return static_cast<int32_t>(elts.size()); }

private:
    // x as an index of elts, checked.
    size_t Index(int32_t x) const;

    std::vector<TUni_elt> elts;
    int32_t num = 0;
};

// Segments a graph of n vertices: the edges are sorted by ascending weight
// (stable: equal weights keep their order; NaN weights go last) and u is
// cleared to n singletons; then each edge joins the sets of its ends when its
// weight is within both sets' thresholds (c at first, then the joining weight
// plus c over the new size). An edge end outside 0..n-1 raises "Indice fuori
// dai limiti della matrice" before anything is joined.
void SegmentGraph(int32_t n, TDynArrayEdge& edges, TUniverse& u, float c);

// The number of regions of a FLOAT32 image ("Tipo matrice non è float32"):
// smoothed with a Gaussian of standard deviation s into outMat, segmented with
// c, then every region below min_size pixels joined to a neighbour along the
// lightest edges.
int32_t Segmentazione(const TMatrice2D& M, TMatrice2D& outMat, float s, float c, int32_t min_size);

} // namespace korva
