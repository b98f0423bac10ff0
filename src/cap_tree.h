// A tree of spherical caps over unit vectors in R^d: every node holds a run
// of the points (in the tree's order), their count, a unit centre and an
// angular radius that no point of the node lies beyond. For a query point
// at angle phi from a node's centre, every point of the node lies at an
// angle of at least phi - radius (the triangle inequality for angles on
// the sphere), so the largest inner product with the node's points is at
// most cos(max(0, phi - radius)): the bound the certified sums prune by.
#ifndef VELMORA_CAP_TREE_H
#define VELMORA_CAP_TREE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace velmora {

// The angle between two unit vectors from the length of their difference,
// 2 asin(|x - y| / 2): accurate also for nearby points, where acos of the
// inner product loses half its digits.
inline double chord_angle(const double* x, const double* y, std::ptrdiff_t d) {
    double squares = 0.0;
    for (std::ptrdiff_t k = 0; k < d; ++k) {
        const double diff = x[k] - y[k];
        squares += diff * diff;
    }
    return 2.0 * std::asin(std::min(1.0, std::sqrt(squares) / 2.0));
}

struct cap_tree {
    struct node {
        std::ptrdiff_t begin = 0;  // the node's points: tree positions begin .. end - 1
        std::ptrdiff_t end = 0;
        std::ptrdiff_t left = -1;  // children's node numbers, -1 at a leaf
        std::ptrdiff_t right = -1;
        double radius = 0.0;
        double cos_radius = 1.0;  // of the radius, for bounds from inner products
        double sin_radius = 0.0;
    };

    std::ptrdiff_t d = 0;
    std::vector<std::ptrdiff_t> column;  // tree position -> the point's column in the input
    std::vector<std::ptrdiff_t> position;  // input column -> its tree position
    std::vector<double> points;  // the points in tree order, d doubles each
    // the same by coordinate: coordinate k of the point at position p is
    // coordinates[k * n + p], so that a run of points meets a query as a
    // vector loop
    std::vector<double> coordinates;
    std::vector<double> centres;  // d doubles a node
    std::vector<node> nodes;      // nodes[0] is the root
    std::ptrdiff_t depth = 0;     // the most edges from the root to a leaf

    const double* point(std::ptrdiff_t p) const { return points.data() + p * d; }
    const double* centre(std::ptrdiff_t v) const { return centres.data() + v * d; }
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(column.size()); }
};

namespace cap_tree_detail {

// The node's unit centre (the normalised mean of its points; the first
// point where the mean is too short to give a direction) and the largest
// angle of a point from it, widened by a few roundings so that the bound
// holds for the computed angles too.
inline void fit_cap(cap_tree& tree, std::ptrdiff_t v) {
    const std::ptrdiff_t d = tree.d;
    cap_tree::node& nd = tree.nodes[static_cast<std::size_t>(v)];
    double* c = tree.centres.data() + v * d;
    std::fill(c, c + d, 0.0);
    for (std::ptrdiff_t p = nd.begin; p < nd.end; ++p) {
        const double* x = tree.point(p);
        for (std::ptrdiff_t k = 0; k < d; ++k) c[k] += x[k];
    }
    double norm = 0.0;
    for (std::ptrdiff_t k = 0; k < d; ++k) norm += c[k] * c[k];
    norm = std::sqrt(norm);
    if (!(norm > 1e-8 * static_cast<double>(nd.end - nd.begin))) {
        std::copy(tree.point(nd.begin), tree.point(nd.begin) + d, c);
        norm = 0.0;
        for (std::ptrdiff_t k = 0; k < d; ++k) norm += c[k] * c[k];
        norm = std::sqrt(norm);
    }
    for (std::ptrdiff_t k = 0; k < d; ++k) c[k] /= norm;
    double radius = 0.0;
    for (std::ptrdiff_t p = nd.begin; p < nd.end; ++p) {
        radius = std::max(radius, chord_angle(tree.point(p), c, d));
    }
    constexpr double eps = std::numeric_limits<double>::epsilon();
    nd.radius = radius * (1.0 + 16.0 * eps * static_cast<double>(d)) + 16.0 * eps;
    // beyond a half-turn the cap is the whole sphere
    const double pi = 3.141592653589793;
    nd.cos_radius = nd.radius >= pi ? -1.0 : std::cos(nd.radius);
    nd.sin_radius = nd.radius >= pi ? 0.0 : std::sin(nd.radius);
}

}  // namespace cap_tree_detail

// The tree of the n columns of the d x n matrix x (column-major), split
// until a node holds at most `leaf_size` points: a node is halved at the
// median of the coordinate over which its points spread most (ties in the
// coordinate broken by column, so the same data give the same tree).
inline cap_tree build_cap_tree(const double* x, std::ptrdiff_t n, std::ptrdiff_t d,
                               std::ptrdiff_t leaf_size) {
    cap_tree tree;
    tree.d = d;
    tree.column.resize(static_cast<std::size_t>(n));
    for (std::ptrdiff_t j = 0; j < n; ++j) tree.column[static_cast<std::size_t>(j)] = j;
    const std::size_t most_nodes = 2 * static_cast<std::size_t>(n / std::max<std::ptrdiff_t>(
                                           leaf_size / 2, 1)) + 2;
    tree.nodes.reserve(most_nodes);
    tree.nodes.push_back(cap_tree::node{0, n, -1, -1});
    // Split in the input's coordinates first (the order of columns is all
    // a split changes), then copy the points into tree order.
    // each pending node with its depth
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pending{{0, 0}};
    while (!pending.empty()) {
        const std::ptrdiff_t v = pending.back().first;
        const std::ptrdiff_t level = pending.back().second;
        pending.pop_back();
        tree.depth = std::max(tree.depth, level);
        const std::ptrdiff_t begin = tree.nodes[static_cast<std::size_t>(v)].begin;
        const std::ptrdiff_t end = tree.nodes[static_cast<std::size_t>(v)].end;
        if (end - begin <= leaf_size) continue;
        std::ptrdiff_t widest = 0;
        double spread = -1.0;
        for (std::ptrdiff_t k = 0; k < d; ++k) {
            double lo = std::numeric_limits<double>::infinity();
            double hi = -lo;
            for (std::ptrdiff_t p = begin; p < end; ++p) {
                const double value = x[tree.column[static_cast<std::size_t>(p)] * d + k];
                lo = std::min(lo, value);
                hi = std::max(hi, value);
            }
            if (hi - lo > spread) {
                spread = hi - lo;
                widest = k;
            }
        }
        // every point the same: a leaf, however many it holds
        if (!(spread > 0.0)) continue;
        const std::ptrdiff_t middle = begin + (end - begin) / 2;
        auto first = tree.column.begin() + begin;
        std::nth_element(first, tree.column.begin() + middle, tree.column.begin() + end,
                         [x, d, widest](std::ptrdiff_t a, std::ptrdiff_t b) {
                             const double va = x[a * d + widest];
                             const double vb = x[b * d + widest];
                             return va < vb || (va == vb && a < b);
                         });
        const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(tree.nodes.size());
        tree.nodes.push_back(cap_tree::node{begin, middle, -1, -1});
        tree.nodes.push_back(cap_tree::node{middle, end, -1, -1});
        tree.nodes[static_cast<std::size_t>(v)].left = left;
        tree.nodes[static_cast<std::size_t>(v)].right = left + 1;
        pending.push_back({left + 1, level + 1});
        pending.push_back({left, level + 1});
    }
    tree.points.resize(static_cast<std::size_t>(n * d));
    tree.position.resize(static_cast<std::size_t>(n));
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        const std::ptrdiff_t j = tree.column[static_cast<std::size_t>(p)];
        tree.position[static_cast<std::size_t>(j)] = p;
        std::copy(x + j * d, x + (j + 1) * d, tree.points.begin() + p * d);
    }
    tree.coordinates.resize(static_cast<std::size_t>(n * d));
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        for (std::ptrdiff_t k = 0; k < d; ++k) tree.coordinates[k * n + p] = tree.points[p * d + k];
    }
    tree.centres.resize(tree.nodes.size() * static_cast<std::size_t>(d));
    for (std::ptrdiff_t v = 0; v < static_cast<std::ptrdiff_t>(tree.nodes.size()); ++v) {
        cap_tree_detail::fit_cap(tree, v);
    }
    return tree;
}

// The least angle between the query point q and any point of node v,
// lowered by a few roundings of the angles it is formed from.
inline double least_angle(const cap_tree& tree, std::ptrdiff_t v, const double* q) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    const double phi = chord_angle(q, tree.centre(v), tree.d);
    const double radius = tree.nodes[static_cast<std::size_t>(v)].radius;
    return std::max(0.0, phi - radius - 8.0 * eps * (phi + radius));
}

}  // namespace velmora

#endif
