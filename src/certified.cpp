// Leave-one-out kernel sums that leave out what cannot matter, with a bound
// on what was left out: for every point i,
//   S_i = sum over j != i of exp(kappa a_ij),  a_ij = min(<x_i, x_j>, 1) - 1,
// is summed exactly over the point's nearest neighbours, nearest first, and
// the rest is left out only once (count of points left) x (the largest
// kernel any of them can have) is at most rtol times the sum so far. The
// sum only grows as terms are added, so |S_i - S^_i| <= rtol S^_i holds for
// the sum returned, by construction (up to the roundings of the sums
// themselves, a few units in the last place). With moments, the sums of
// a exp(kappa a) and a^2 exp(kappa a) are held to the same bound.
//
// The neighbours come nearest first from the sorted angles on the circle
// (a window that grows to whichever side is nearer; the points outside it
// are nearest at its two ends) and from a tree of caps on the sphere
// (depth first, the nearer child first, cap_tree.h). On the sphere the
// rest is left out node by node, each node's bound within its share of
// what rtol times the sum so far leaves (see leave_out()).
//
// Sums are kept relative to their largest term, exp(kappa a - top): the
// logarithm log S^_i = top + log(sum) never underflows, at any
// concentration. Every point is summed alone, in an order fixed by the
// data, so the same data give the same bits on any team.

#include "velmora.h"
#include "buffers.h"
#include "cap_tree.h"
#include "cost.h"
#include "team.h"
#include "vector_exp.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

// Terms a block takes at most: a thread's scratch holds one block's
// exponents and gaps.
constexpr int block_terms = 2048;
// The first block on each side of a circle's window; each later one on
// that side is twice the one before (at most block_terms), so a window
// holds at most about twice the terms it needs.
constexpr int first_block = 16;

// The running sums of one point, relative to the largest exponent so far.
struct certified_sum {
    double kappa;
    bool moments;
    // rounding of a computed term's exponent beyond the bound's: the
    // inner product's roundings, d of them, times kappa
    double slack;
    double* scratch;  // block_terms doubles
    double top = -std::numeric_limits<double>::infinity();
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double taken = 0.0;

    // Adds the terms of the gaps a[0 .. count - 1] (count <= block_terms),
    // in that order, their exponentials taken together.
    void add(const double* a, int count) {
        double* k = scratch;
        double most = -std::numeric_limits<double>::infinity();
        for (int q = 0; q < count; ++q) {
            k[q] = kappa * a[q];
            most = std::max(most, k[q]);
        }
        if (most > top) {
            const double f = std::exp(top - most);
            s0 *= f;
            s1 *= f;
            s2 *= f;
            top = most;
        }
        for (int q = 0; q < count; ++q) k[q] -= top;
        velmora::exp_values(k, count, true);
        for (int q = 0; q < count; ++q) s0 += k[q];
        if (moments) {
            for (int q = 0; q < count; ++q) {
                s1 += a[q] * k[q];
                s2 += a[q] * a[q] * k[q];
            }
        }
        taken += count;
        unvisited -= count;
    }

    // What the terms left out so far may add to each sum, at most, and the
    // points neither summed nor left out.
    double spent0 = 0.0;
    double spent1 = 0.0;
    double spent2 = 0.0;
    double unvisited;

    // Leaves out `count` more points whose a is at most a_most, if their
    // bound fits the share count / unvisited of what rtol times the sums so
    // far leaves after the bounds already spent; returns whether it did.
    // Every leaving-out keeps the bounds spent within rtol times the sums so
    // far, and the sums only grow: the sums returned are within rtol.
    bool leave_out(double count, double a_most, double rtol) {
        if (count <= 0.0) return true;
        if (!(s0 > 0.0)) return false;
        const double k = std::exp(kappa * a_most + slack - top);
        if (k * unvisited > rtol * s0 - spent0) return false;
        double k1 = 0.0;
        double k2 = 0.0;
        if (moments) {
            // |a| e^(kappa a) falls as |a| grows beyond 1 / kappa, a^2 e^(kappa a)
            // beyond 2 / kappa; nearer in, |a| <= 2 bounds them
            const double gap = -a_most;
            k1 = kappa * gap >= 1.0 ? gap * k : 2.0 * k;
            k2 = kappa * gap >= 2.0 ? gap * gap * k : 4.0 * k;
            if (k1 * unvisited > rtol * -s1 - spent1 || k2 * unvisited > rtol * s2 - spent2) {
                return false;
            }
        }
        spent0 += count * k;
        spent1 += count * k1;
        spent2 += count * k2;
        unvisited -= count;
        return true;
    }

    void write(double* out, std::ptrdiff_t i, std::ptrdiff_t n) const {
        out[i] = top + std::log(s0);
        if (moments) {
            out[n + i] = s1 / s0;
            out[2 * n + i] = s2 / s0;
        }
    }
};

// The circle's points in sorted order, three times over, so that a window
// about any point is a run of consecutive entries: position p is entry
// n + p, and a window never holds more than n - 1 others.
struct sorted_circle {
    std::ptrdiff_t n;
    std::vector<double> cos_values;
    std::vector<double> sin_values;
};

// The gaps a = min(<x_i, x_j>, 1) - 1 of the entries from..from + count - 1
// (step +1) or from..from - count + 1 (step -1), in that order.
inline void circle_gaps(const sorted_circle& c, double ci, double si, std::ptrdiff_t from,
                        int count, int step, double* gaps) {
    const double* cv = c.cos_values.data() + from;
    const double* sv = c.sin_values.data() + from;
    for (int q = 0; q < count; ++q) {
        const double t = ci * cv[step * q] + si * sv[step * q];
        gaps[q] = std::min(t, 1.0) - 1.0;
    }
}

// The circle: the point at sorted position p. Its window grows by blocks,
// each on the side whose next point is nearer (the left one at a tie), the
// left block's points from the window outwards, then the right's; the
// points outside the window are nearest at its two ends.
void circle_sum(const sorted_circle& c, std::ptrdiff_t p, double rtol, double* gaps,
                certified_sum& sum) {
    const std::ptrdiff_t n = c.n;
    const std::ptrdiff_t at = n + p;
    const double ci = c.cos_values[static_cast<std::size_t>(at)];
    const double si = c.sin_values[static_cast<std::size_t>(at)];
    // the next entries outside the window, left and right
    std::ptrdiff_t left = at - 1;
    std::ptrdiff_t right = at + 1;
    int left_block = first_block;
    int right_block = first_block;
    std::ptrdiff_t outside = n - 1;
    double next[2];
    while (outside > 0) {
        circle_gaps(c, ci, si, left, 1, 1, next);
        circle_gaps(c, ci, si, right, 1, 1, next + 1);
        if (sum.leave_out(static_cast<double>(outside), std::max(next[0], next[1]), rtol)) break;
        const bool go_left = next[0] >= next[1];
        int& block = go_left ? left_block : right_block;
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(block, outside));
        circle_gaps(c, ci, si, go_left ? left : right, count, go_left ? -1 : 1, gaps);
        sum.add(gaps, count);
        if (go_left) {
            left -= count;
        } else {
            right += count;
        }
        outside -= count;
        block = std::min(2 * block, block_terms);
    }
}

// The largest a a node's points can have from q: min(<q, c>, 1) - 1
// at the least angle phi - radius, cos(phi - r) = cos phi cos r + sin phi sin r,
// raised by a few roundings (those of the inner product and the product's).
inline double node_bound(const velmora::cap_tree& tree, std::ptrdiff_t v, const double* q) {
    const std::ptrdiff_t d = tree.d;
    const double* c = tree.centre(v);
    double t = 0.0;
    for (std::ptrdiff_t k = 0; k < d; ++k) t += q[k] * c[k];
    const velmora::cap_tree::node& nd = tree.nodes[static_cast<std::size_t>(v)];
    if (t >= nd.cos_radius) return 0.0;
    const double sin_phi = std::sqrt(std::max(0.0, 1.0 - t * t));
    const double most = t * nd.cos_radius + sin_phi * nd.sin_radius;
    return std::min(0.0, most - 1.0 + 8.0 * eps * static_cast<double>(d + 2));
}

// The gaps of the tree positions begin..end - 1 but p from q, in order: the
// inner products summed coordinate by coordinate, as the exact passes do.
inline int leaf_gaps(const velmora::cap_tree& tree, std::ptrdiff_t begin, std::ptrdiff_t end,
                     std::ptrdiff_t p, const double* q, double* gaps) {
    const std::ptrdiff_t n = tree.size();
    const int count = static_cast<int>(end - begin);
    for (int r = 0; r < count; ++r) gaps[r] = 0.0;
    for (std::ptrdiff_t k = 0; k < tree.d; ++k) {
        const double* xk = tree.coordinates.data() + k * n + begin;
        const double qk = q[k];
        for (int r = 0; r < count; ++r) gaps[r] += qk * xk[r];
    }
    for (int r = 0; r < count; ++r) gaps[r] = std::min(gaps[r], 1.0) - 1.0;
    if (p < begin || p >= end) return count;
    // the point itself is left out
    const int self = static_cast<int>(p - begin);
    std::copy(gaps + self + 1, gaps + count, gaps + self);
    return count - 1;
}

struct pending_node {
    double a_most;
    std::ptrdiff_t node;
};

// The sphere: the point at tree position p, depth first, the child whose
// bound is larger first; a node is left out when its bound fits its share
// of what is left of rtol times the sums so far (leave_out()). `stack` is a
// thread's, reserved for twice the tree's depth.
void sphere_sum(const velmora::cap_tree& tree, std::ptrdiff_t p, double rtol,
                std::vector<pending_node>& stack, double* gaps, certified_sum& sum) {
    const double* q = tree.point(p);
    stack.clear();
    stack.push_back(pending_node{0.0, 0});
    while (!stack.empty()) {
        const pending_node next = stack.back();
        stack.pop_back();
        const velmora::cap_tree::node& nd = tree.nodes[static_cast<std::size_t>(next.node)];
        const bool self = p >= nd.begin && p < nd.end;
        const double count = static_cast<double>(nd.end - nd.begin - (self ? 1 : 0));
        if (sum.leave_out(count, next.a_most, rtol)) continue;
        if (nd.left < 0) {
            for (std::ptrdiff_t b = nd.begin; b < nd.end; b += block_terms) {
                const std::ptrdiff_t e = std::min<std::ptrdiff_t>(nd.end, b + block_terms);
                const int terms = leaf_gaps(tree, b, e, p, q, gaps);
                if (terms > 0) sum.add(gaps, terms);
            }
            continue;
        }
        const pending_node l{node_bound(tree, nd.left, q), nd.left};
        const pending_node r{node_bound(tree, nd.right, q), nd.right};
        if (l.a_most >= r.a_most) {
            stack.push_back(r);
            stack.push_back(l);
        } else {
            stack.push_back(l);
            stack.push_back(r);
        }
    }
}

// Points a parallel region takes at most, so that an interrupt is noticed
// between regions.
constexpr std::ptrdiff_t region_points = 1 << 14;
// Points a leaf of the tree holds at most.
constexpr std::ptrdiff_t leaf_points = 32;
// Points whose sums estimate a pass's terms before it runs.
constexpr std::ptrdiff_t probe_points = 64;
// What a term of these sums costs, in pairs of the exact pass as the cost
// model counts them (whose symmetric pairs serve two sums each, in the lane
// microkernels): measured on one thread, n = 20,000, kappa from 0.1 to 1e5,
// 3.4 to 4.4 ns a term on the circle, 7 to 30 on S^2 (the tree's nodes cost
// more the fewer terms a point takes), against 1.6 to 4.7 ns a pair exact;
// at a million points on S^2, 15 threads, the tree's terms cost twice as
// much again (their points no longer in cache), and a pass of 14 % of the
// terms took twice the exact pass's time. Where the two are close the
// exact pass is chosen.
constexpr double certified_term_cost_circle = 2.0;
constexpr double certified_term_cost_sphere = 6.0;

}  // namespace

// What a call allocates: the result (n x 1, or n x 3 with the moments) and
// its working buffers, the circle's sorted angles with their cosines and
// sines three times over, or the sphere's tree (the points twice, in tree
// order, and at most 2 n - 1 nodes with their centres), the probe's sums
// and each thread's block of gaps and exponents.
velmora::routine_memory certified_memory(std::ptrdiff_t d, std::ptrdiff_t n, bool moments,
                                         int threads) {
    const double points = static_cast<double>(n);
    const double k = moments ? 3.0 : 1.0;
    const int team = velmora::planned_team(threads, std::numeric_limits<double>::infinity());
    const double index = sizeof(std::ptrdiff_t);
    double working = 0.0;
    if (d == 2) {
        working = points * (sizeof(double) + index + 6.0 * sizeof(double));
    } else {
        const double nodes = 2.0 * points;
        working = points * (2.0 * index + 2.0 * static_cast<double>(d) * sizeof(double)) +
                  nodes * (sizeof(velmora::cap_tree::node) + static_cast<double>(d) * sizeof(double));
    }
    working += points * k * sizeof(double) + team * 2.0 * block_terms * sizeof(double);
    return {points * k * sizeof(double), working, team};
}

SEXP certified_loo_cpp(Rcpp::NumericMatrix x, double kappa, double rtol, bool moments,
                       bool fallback, int threads) {
    const std::ptrdiff_t d = x.nrow();
    const std::ptrdiff_t n = x.ncol();
    if (d < 2) Rcpp::stop("`x` must have at least 2 rows (coordinates); it has %d.", d);
    if (n < 2) Rcpp::stop("`x` must have at least 2 columns (points); it has %d.", n);
    if (!(std::isfinite(kappa) && kappa > 0.0)) {
        Rcpp::stop("`kappa` must be a positive finite number.");
    }
    if (!(std::isfinite(rtol) && rtol >= 0.0)) {
        Rcpp::stop("`rtol` must be a finite number of at least 0.");
    }
    const double* const xp = x.begin();
    // The bounds hold for unit vectors; columns a few roundings off length 1
    // widen them by as much.
    const double unit_tolerance = 16.0 * eps * static_cast<double>(d);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        double norm = 0.0;
        for (std::ptrdiff_t k = 0; k < d; ++k) norm += xp[j * d + k] * xp[j * d + k];
        if (!(std::fabs(norm - 1.0) <= unit_tolerance)) {
            Rcpp::stop("`x` must hold unit vectors; column %d has squared length %g.", j + 1, norm);
        }
    }
    const double slack = kappa * (4.0 * eps * static_cast<double>(d + 1) + 2.0 * unit_tolerance);

    // The circle's sorted angles, or the sphere's tree; either way `order`
    // maps a position in it to the point's column.
    const bool circle = d == 2;
    std::vector<std::ptrdiff_t> sorted;
    sorted_circle windows{n, {}, {}};
    velmora::cap_tree tree;
    if (circle) {
        std::vector<double> angle(static_cast<std::size_t>(n));
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            angle[static_cast<std::size_t>(j)] = std::atan2(xp[2 * j + 1], xp[2 * j]);
        }
        sorted.resize(static_cast<std::size_t>(n));
        std::iota(sorted.begin(), sorted.end(), std::ptrdiff_t{0});
        std::sort(sorted.begin(), sorted.end(), [&angle](std::ptrdiff_t a, std::ptrdiff_t b) {
            const double va = angle[static_cast<std::size_t>(a)];
            const double vb = angle[static_cast<std::size_t>(b)];
            return va < vb || (va == vb && a < b);
        });
        windows.cos_values.resize(static_cast<std::size_t>(3 * n));
        windows.sin_values.resize(static_cast<std::size_t>(3 * n));
        for (std::ptrdiff_t e = 0; e < 3 * n; ++e) {
            const std::ptrdiff_t j = sorted[static_cast<std::size_t>(e % n)];
            windows.cos_values[static_cast<std::size_t>(e)] = xp[2 * j];
            windows.sin_values[static_cast<std::size_t>(e)] = xp[2 * j + 1];
        }
    } else {
        tree = velmora::build_cap_tree(xp, n, d, leaf_points);
    }
    const std::vector<std::ptrdiff_t>& order = circle ? sorted : tree.column;

    // the largest team run() can get: buffers are sized for it
    const int most = velmora::planned_team(threads, std::numeric_limits<double>::infinity());
    std::vector<std::vector<pending_node>> stacks(static_cast<std::size_t>(most));
    if (!circle) {
        for (auto& h : stacks) h.reserve(2 * tree.depth + 4);
    }
    // a thread's gaps and exponents of one block
    std::vector<double> scratch(static_cast<std::size_t>(most) * 2 * block_terms);
    // The sums of the points at positions position(0 .. count - 1), written
    // to out (rows of n) at column(i); the terms they took. A point's work
    // is unknown until it is done: the dynamic schedule, in small chunks,
    // which changes no value (every point is summed alone).
    auto run = [&](std::ptrdiff_t count, auto position, auto column, double* out,
                   double seconds) {
        const int team = std::min(most, velmora::team_size(threads, seconds));
        double taken = 0.0;
#pragma omp parallel for num_threads(team) schedule(dynamic, 16) default(none) \
    shared(windows, tree, stacks, scratch, out, count, position, column, n, kappa, rtol, \
           moments, slack, circle) reduction(+ : taken)
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const std::ptrdiff_t p = position(i);
            const int thread = velmora::thread_number();
            double* const gaps =
                scratch.data() + static_cast<std::size_t>(thread) * 2 * block_terms;
            certified_sum sum{kappa, moments, slack, gaps + block_terms};
            sum.unvisited = static_cast<double>(n - 1);
            if (circle) {
                circle_sum(windows, p, rtol, gaps, sum);
            } else {
                sphere_sum(tree, p, rtol, stacks[static_cast<std::size_t>(thread)], gaps, sum);
            }
            sum.write(out, column(i), n);
            taken += sum.taken;
        }
        return taken;
    };
    const int k = moments ? 3 : 1;
    const double pair_cost = velmora::pair_seconds(moments ? "moments" : "kernel", d, 1);
    // seconds a term, on one thread
    const double term_cost =
        (circle ? certified_term_cost_circle : certified_term_cost_sphere) * pair_cost;

    // The probe: points spread evenly over the order of the tree (or the
    // angles), whose terms estimate the pass's; where they cost more than
    // all n (n - 1) / 2 pairs would, the caller's exact pass is cheaper.
    const std::ptrdiff_t probes = std::min<std::ptrdiff_t>(probe_points, n);
    std::vector<double> probe_out(static_cast<std::size_t>(n) * k);
    auto spread = [n, probes](std::ptrdiff_t i) { return (2 * i + 1) * n / (2 * probes); };
    const double probe_terms =
        run(probes, spread, [&order, &spread](std::ptrdiff_t i) {
            return order[static_cast<std::size_t>(spread(i))];
        }, probe_out.data(), static_cast<double>(probes) * static_cast<double>(n) * term_cost);
    const double terms = probe_terms / static_cast<double>(probes) * static_cast<double>(n);
    const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
    if (fallback && terms * term_cost > pairs * pair_cost) return R_NilValue;

    Rcpp::NumericMatrix result(velmora::allocate_in_r([n, k] {
        return Rf_allocMatrix(REALSXP, static_cast<int>(n), k);
    }));
    double* const rp = result.begin();
    // Regions of at most region_points points, an interrupt noticed
    // between them.
    double taken = 0.0;
    for (std::ptrdiff_t lo = 0; lo < n; lo += region_points) {
        Rcpp::checkUserInterrupt();
        const std::ptrdiff_t hi = std::min(n, lo + region_points);
        taken += run(hi - lo, [lo](std::ptrdiff_t i) { return lo + i; },
            [lo, &order](std::ptrdiff_t i) { return order[static_cast<std::size_t>(lo + i)]; },
            rp, terms / static_cast<double>(n) * static_cast<double>(hi - lo) * term_cost);
    }
    // the work done, for benchmarks: the terms summed over all points
    result.attr("terms") = taken;
    return result;
}

Rcpp::List cap_tree_cpp(Rcpp::NumericMatrix x, int leaf_size) {
    const std::ptrdiff_t d = x.nrow();
    const std::ptrdiff_t n = x.ncol();
    if (d < 2 || n < 1) Rcpp::stop("`x` must have at least 2 rows and 1 column.");
    if (leaf_size < 1) Rcpp::stop("`leaf_size` must be at least 1.");
    const velmora::cap_tree tree = velmora::build_cap_tree(x.begin(), n, d, leaf_size);
    const std::ptrdiff_t nodes = static_cast<std::ptrdiff_t>(tree.nodes.size());
    Rcpp::IntegerVector column(n);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        column[p] = static_cast<int>(tree.column[static_cast<std::size_t>(p)] + 1);
    }
    Rcpp::IntegerVector begin(nodes), end(nodes), left(nodes), right(nodes);
    Rcpp::NumericVector radius(nodes);
    Rcpp::NumericMatrix centre(static_cast<int>(d), static_cast<int>(nodes));
    for (std::ptrdiff_t v = 0; v < nodes; ++v) {
        const velmora::cap_tree::node& nd = tree.nodes[static_cast<std::size_t>(v)];
        begin[v] = static_cast<int>(nd.begin + 1);
        end[v] = static_cast<int>(nd.end);
        left[v] = static_cast<int>(nd.left + 1);
        right[v] = static_cast<int>(nd.right + 1);
        radius[v] = nd.radius;
        std::copy(tree.centre(v), tree.centre(v) + d, centre.begin() + v * d);
    }
    return Rcpp::List::create(Rcpp::Named("column") = column, Rcpp::Named("begin") = begin,
                              Rcpp::Named("end") = end, Rcpp::Named("left") = left,
                              Rcpp::Named("right") = right, Rcpp::Named("radius") = radius,
                              Rcpp::Named("centre") = centre);
}
