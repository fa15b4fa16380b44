/*
 * Finds eigenvalues and eigenvectors of real matrices with a real spectrum, and uses that to solve
 * a two-hemisphere coupling matrix. EigenRoutine runs its steps in a fixed order on two shared
 * row-major arrays: h goes from full to Hessenberg to triangular form and is then overwritten with
 * eigenvectors, while v collects the transformations. The scale array and the low..high range from
 * balancing are needed again at the end to return to the starting coordinates. Eigensolver wraps
 * this with copies and turns a non-zero status into an exception; HemisphereEigensolver calls it
 * on a half-size product and rebuilds the full solution.
 */
#include "multiflux/FluxEigenSolvers.h"

#include "multiflux/EngineException.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::multiflux {

namespace eigen_chain {

// The chain follows EISPACK's BALANC, ELMHES, ELTRAN, HQR2 (real spectra
// only) and BALBAK in their arithmetic order, with fixed constants.
constexpr double kEigenEpsilon = 2.220446049250313e-16; // 2^-52
constexpr int kEigenMaxIterations = 30;

// Non-owning view of an n x n array. Copies share the storage, so a step that takes it by value
// still changes the caller's data.
class RowMajor
{
public:
    RowMajor(double* data, int n) : data_(data), n_(n) {}
    double& operator()(int i, int j) const { return data_[static_cast<std::size_t>(i) * n_ + j]; }

private:
    double* data_;
    int n_;
};

// Positions low..high still need the QR iteration; those outside were isolated by balancing. If
// the row search isolates everything, low is 0 and high is -1, and loops over the range do
// nothing.
struct BalanceRange
{
    int low;
    int high;
};

// Isolates eigenvalues by permutation and scales rows and columns by powers
// of 2 so that their off-diagonal norms become comparable.
BalanceRange balanceForEigen(int n, RowMajor h, double* scale)
{
    // Swaps two columns and the same two rows, which keeps the eigenvalues. The limits k and
    // lowerBound leave out entries that are already zero in both.
    auto exchange = [&](int j, int m, int k, int lowerBound) {
        if (j == m)
            return;
        for (int i = 0; i <= k; ++i)
            std::swap(h(i, j), h(i, m));
        for (int i = lowerBound; i < n; ++i)
            std::swap(h(j, i), h(m, i));
    };

    int k = n - 1;
    int m = 0;
    bool changed = true;
    while (changed) {
        changed = false;
        // A row that is zero off the diagonal in columns 0..k exposes its diagonal entry as an
        // eigenvalue and moves to position k. Shrinking k drops a column from the test and can
        // expose further rows, hence the repeated passes.
        for (int j = k; j >= 0; --j) {
            double r = 0.0;
            for (int i = 0; i <= k; ++i)
                if (i != j)
                    r += std::abs(h(j, i));
            if (r == 0.0) {
                scale[k] = j;
                exchange(j, k, k, m);
                --k;
                changed = true;
            }
        }
    }
    changed = true;
    while (changed) {
        changed = false;
        // The same search on columns, moving isolated ones to the front and raising m.
        for (int j = m; j <= k; ++j) {
            double c = 0.0;
            for (int i = m; i <= k; ++i)
                if (i != j)
                    c += std::abs(h(i, j));
            if (c == 0.0) {
                scale[m] = j;
                exchange(j, m, k, m);
                ++m;
                changed = true;
            }
        }
    }

    const int low = m;
    const int high = k;
    for (int i = low; i <= high; ++i)
        scale[i] = 1.0;

    constexpr double radix = 2.0;
    constexpr double radixSquared = 4.0;
    bool scaled = true;
    while (scaled) {
        scaled = false;
        for (int i = low; i <= high; ++i) {
            double c = 0.0;
            double r = 0.0;
            for (int j = low; j <= high; ++j) {
                if (j == i)
                    continue;
                c += std::abs(h(j, i));
                r += std::abs(h(i, j));
            }
            // A row or column without off-diagonal weight inside the range
            // cannot be balanced; the loops below would never end on it.
            if (c == 0.0 || r == 0.0)
                continue;
            // Seeks a power of two f that brings column norm times f close to row norm over f; c
            // is carried along times f squared. With c = 1 and r = 16, f grows to 4 and c to 16.
            // Then (16 + 16) / 4 = 8 is below 0.95 * 17, so the scaling is applied and both norms
            // become 4.
            double g = r / radix;
            double f = 1.0;
            const double s = c + r;
            while (c < g) {
                f *= radix;
                c *= radixSquared;
            }
            g = r * radix;
            while (c >= g) {
                f /= radix;
                c /= radixSquared;
            }
            if ((c + r) / f < 0.95 * s) {
                scaled = true;
                scale[i] *= f;
                const double inverse = 1.0 / f;
                for (int j = low; j < n; ++j)
                    h(i, j) *= inverse;
                for (int j = 0; j <= high; ++j)
                    h(j, i) *= f;
            }
        }
    }
    return {low, high};
}

// Upper Hessenberg form by elementary similarity transformations with
// partial pivoting; the multipliers stay below the subdiagonal.
void reduceToHessenberg(int n, int low, int high, RowMajor h, int* interchanges)
{
    // Each pass clears column m - 1 below the subdiagonal. Taking the largest entry as pivot keeps
    // the multipliers at 1 or less in size.
    for (int m = low + 1; m <= high - 1; ++m) {
        double x = 0.0;
        int i = m;
        for (int j = m; j <= high; ++j) {
            if (std::abs(h(j, m - 1)) > std::abs(x)) {
                x = h(j, m - 1);
                i = j;
            }
        }
        interchanges[m] = i;
        if (i != m) {
            // Starts at column m - 1, so the multipliers stored in earlier columns do not move;
            // the accumulation step replays the interchanges to make up for it.
            for (int j = m - 1; j < n; ++j)
                std::swap(h(i, j), h(m, j));
            for (int j = 0; j <= high; ++j)
                std::swap(h(j, i), h(j, m));
        }
        if (x != 0.0) {
            for (i = m + 1; i <= high; ++i) {
                double y = h(i, m - 1);
                if (y == 0.0)
                    continue;
                y /= x;
                // The eliminated entry would be zero, so its slot keeps the multiplier. Later
                // steps must not read entries below the subdiagonal as part of the matrix.
                h(i, m - 1) = y;
                for (int j = m; j < n; ++j)
                    h(i, j) -= y * h(m, j);
                // The inverse operation on the columns completes the similarity transformation;
                // the row operation alone would change the eigenvalues.
                for (int j = 0; j <= high; ++j)
                    h(j, m) += y * h(j, i);
            }
        }
    }
}

// Combines the elimination steps into v, so that the balanced matrix times v equals v times the
// Hessenberg matrix. Must run before iterateQr, which overwrites multipliers in h and the
// interchanges kept in counts.
void accumulateHessenbergTransformations(int n, int low, int high, RowMajor h, RowMajor v,
                                         const int* interchanges)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            v(i, j) = i == j ? 1.0 : 0.0;
    // Runs from the last step to the first: row i is then still a unit row from column i onwards,
    // so row j can be moved into it and reset instead of swapped.
    for (int i = high - 1; i >= low + 1; --i) {
        for (int k = i + 1; k <= high; ++k)
            v(k, i) = h(k, i - 1);
        const int j = interchanges[i];
        if (j != i) {
            for (int k = i; k <= high; ++k) {
                v(i, k) = v(j, k);
                v(j, k) = 0.0;
            }
            v(j, i) = 1.0;
        }
    }
}

// Shifted double-step QR on the Hessenberg matrix, accumulating into v.
// Returns 0 or the status of a failure.
int iterateQr(int n, int low, int high, RowMajor h, RowMajor v, double* lambda, int* counts)
{
    for (int i = 0; i < n; ++i) {
        if (i < low || i > high) {
            lambda[i] = h(i, i);
            counts[i] = 0;
        }
    }

    // Scale of the rounding in the 2 x 2 blocks: an imaginary part below
    // sqrt(eps) times this cannot be told from a real double root.
    double hessenbergNorm = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 1); j < n; ++j)
            hessenbergNorm += std::abs(h(i, j));

    // Sum of the exceptional shifts taken off the active diagonal so far; it is added back when a
    // position is finished.
    double t = 0.0;
    int en = high;
    while (en >= low) {
        int iter = 0;
        for (;;) {
            int l = low;
            // Searches upwards from en for a subdiagonal entry that is negligible beside its
            // diagonal neighbours. If l ends at en, one eigenvalue is done; at en - 1, a 2 x 2
            // block is solved directly; otherwise another sweep follows.
            for (int candidate = en; candidate >= low + 1; --candidate) {
                if (std::abs(h(candidate, candidate - 1))
                    <= kEigenEpsilon * (std::abs(h(candidate - 1, candidate - 1)) + std::abs(h(candidate, candidate)))) {
                    l = candidate;
                    break;
                }
            }

            double x = h(en, en);
            if (l == en) {
                h(en, en) = x + t;
                lambda[en] = x + t;
                counts[en] = iter;
                en -= 1;
                break;
            }

            double y = h(en - 1, en - 1);
            double w = h(en, en - 1) * h(en - 1, en);
            if (l == en - 1) {
                // The block's eigenvalues are x + p +- sqrt(q). For [[2, 1], [1, 2]], p = 0, w = 1
                // and q = 1, which gives 3 at en - 1 and 1 at en.
                double p = (y - x) / 2.0;
                double q = p * p + w;
                if (q < 0.0 && -q > kEigenEpsilon * hessenbergNorm * hessenbergNorm)
                    return 700 + en;
                double z = std::sqrt(std::abs(q));
                h(en, en) = x + t;
                h(en - 1, en - 1) = y + t;
                // Adding the root with the sign of p avoids cancellation. The other offset follows
                // from the product of the two, which is -w.
                z = p >= 0.0 ? p + z : p - z;
                lambda[en - 1] = (x + t) + z;
                lambda[en] = (x + t) - w / z;
                counts[en] = iter;
                counts[en - 1] = 0;

                // Rotation that makes the block upper triangular. It reaches beyond the block
                // because substituteBack needs the whole triangle, and it is applied to v as well.
                x = h(en, en - 1);
                const double r = std::sqrt(x * x + z * z);
                p = x / r;
                q = z / r;
                for (int j = en - 1; j < n; ++j) {
                    const double upper = h(en - 1, j);
                    h(en - 1, j) = q * upper + p * h(en, j);
                    h(en, j) = q * h(en, j) - p * upper;
                }
                for (int i = 0; i <= en; ++i) {
                    const double left = h(i, en - 1);
                    h(i, en - 1) = q * left + p * h(i, en);
                    h(i, en) = q * h(i, en) - p * left;
                }
                for (int i = low; i <= high; ++i) {
                    const double left = v(i, en - 1);
                    v(i, en - 1) = q * left + p * v(i, en);
                    v(i, en) = q * v(i, en) - p * left;
                }
                en -= 2;
                break;
            }

            if (iter == kEigenMaxIterations) {
                counts[en] = kEigenMaxIterations + 1;
                return 400 + en;
            }
            // Exceptional shift at 10 and 20 sweeps to break a possible cycle; at 30 the check
            // above has already returned. Reading h(en - 1, en - 2) is valid since l is at most en
            // - 2 here.
            if (iter != 0 && iter % 10 == 0) {
                t += x;
                for (int i = low; i <= en; ++i)
                    h(i, i) -= x;
                const double s = std::abs(h(en, en - 1)) + std::abs(h(en - 1, en - 2));
                x = y = 0.75 * s;
                w = -0.4375 * s * s;
            }
            ++iter;

            // Picks the row where the sweep starts. p, q and r are the scaled first column of the
            // double-shifted product; m moves up until the coupling h(m, m - 1) has negligible
            // effect, or until l, where that entry must not be consulted.
            int m = en - 2;
            double p = 0.0;
            double q = 0.0;
            double r = 0.0;
            for (;; --m) {
                const double z = h(m, m);
                r = x - z;
                double s = y - z;
                p = (r * s - w) / h(m + 1, m) + h(m, m + 1);
                q = h(m + 1, m + 1) - z - r - s;
                r = h(m + 2, m + 1);
                s = std::abs(p) + std::abs(q) + std::abs(r);
                p /= s;
                q /= s;
                r /= s;
                if (m == l)
                    break;
                if (std::abs(h(m, m - 1)) * (std::abs(q) + std::abs(r))
                    <= kEigenEpsilon * std::abs(p) * (std::abs(h(m - 1, m - 1)) + std::abs(z) + std::abs(h(m + 1, m + 1))))
                    break;
            }

            // These places hold elimination multipliers or remains of an earlier sweep. The sweep
            // reads them as its bulge, so they must start at zero.
            for (int i = m + 2; i <= en; ++i) {
                h(i, i - 2) = 0.0;
                if (i != m + 2)
                    h(i, i - 3) = 0.0;
            }

            for (int k = m; k <= en - 1; ++k) {
                const bool last = k == en - 1;
                if (k != m) {
                    p = h(k, k - 1);
                    q = h(k + 1, k - 1);
                    r = last ? 0.0 : h(k + 2, k - 1);
                    x = std::abs(p) + std::abs(q) + std::abs(r);
                    if (x == 0.0)
                        continue;
                    p /= x;
                    q /= x;
                    r /= x;
                }
                // s takes the sign of p so that p + s cannot cancel. For p = -0.6, q = 0.8, r = 0,
                // s is -1 and the reflection maps the column to (1, 0, 0), that is -s followed by
                // zeros.
                const double s = std::copysign(std::sqrt(p * p + q * q + r * r), p);
                // The row loop starts at column k, so column k - 1 is updated here; the factor x
                // undoes the scaling above.
                if (k != m)
                    h(k, k - 1) = -s * x;
                else if (l != m)
                    h(k, k - 1) = -h(k, k - 1);
                p += s;
                x = p / s;
                y = q / s;
                const double z = r / s;
                q /= p;
                r /= p;

                for (int j = k; j < n; ++j) {
                    p = h(k, j) + q * h(k + 1, j);
                    if (!last) {
                        p += r * h(k + 2, j);
                        h(k + 2, j) -= p * z;
                    }
                    h(k, j) -= p * x;
                    h(k + 1, j) -= p * y;
                }
                // Below row k + 3 these columns are still zero, and rows after en belong to
                // finished positions.
                const int lastRow = std::min(en, k + 3);
                for (int i = 0; i <= lastRow; ++i) {
                    p = x * h(i, k) + y * h(i, k + 1);
                    if (!last) {
                        p += z * h(i, k + 2);
                        h(i, k + 2) -= p * r;
                    }
                    h(i, k) -= p;
                    h(i, k + 1) -= p * q;
                }
                for (int i = low; i <= high; ++i) {
                    p = x * v(i, k) + y * v(i, k + 1);
                    if (!last) {
                        p += z * v(i, k + 2);
                        v(i, k + 2) -= p * r;
                    }
                    v(i, k) -= p;
                    v(i, k + 1) -= p * q;
                }
            }
        }
    }
    return 0;
}

// Eigenvectors of the triangular form, transformed back by v.
int substituteBack(int n, int low, int high, RowMajor h, RowMajor v, const double* lambda)
{
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 1); j < n; ++j)
            norm += std::abs(h(i, j));
    if (norm == 0.0)
        return 499;

    // Solves the triangular system for one eigenvector per column, with component en set to 1, and
    // stores it over column en of h. Going right to left keeps the columns still to be read
    // intact. For [[2, 1], [0, 3]] and eigenvalue 3, w = -1 and r = 1, so the vector is (1, 1).
    for (int en = n - 1; en >= 0; --en) {
        const double p = lambda[en];
        h(en, en) = 1.0;
        for (int i = en - 1; i >= 0; --i) {
            double w = h(i, i) - p;
            double r = 0.0;
            for (int j = i + 1; j <= en; ++j)
                r += h(i, j) * h(j, en);
            // Equal eigenvalues give a zero divisor; a tiny value relative to the norm keeps the
            // division defined.
            if (w == 0.0)
                w = kEigenEpsilon * norm;
            h(i, en) = -r / w;
        }
    }

    // Rows outside low..high took no part in the reduction, so v takes their triangular components
    // directly.
    for (int i = 0; i < n; ++i)
        if (i < low || i > high)
            for (int j = i + 1; j < n; ++j)
                v(i, j) = h(i, j);

    // In-place product of v and the triangular eigenvectors. Column j needs columns low..j in
    // their old state, so the last column goes first.
    for (int j = n - 1; j >= low; --j) {
        const int m = std::min(j, high);
        for (int i = low; i <= high; ++i) {
            double z = 0.0;
            for (int k = low; k <= m; ++k)
                z += v(i, k) * h(k, j);
            v(i, j) = z;
        }
    }
    return 0;
}

// Reverses balancing on the rows of v. Scaling was applied last and is removed first. Columns are
// not reordered, so column j still belongs to lambda[j].
void undoBalancing(int n, int low, int high, const double* scale, RowMajor v)
{
    for (int i = low; i <= high; ++i)
        for (int j = 0; j < n; ++j)
            v(i, j) *= scale[i];
    auto exchangeRow = [&](int i) {
        const int k = static_cast<int>(scale[i]);
        if (k != i)
            for (int j = 0; j < n; ++j)
                std::swap(v(i, j), v(k, j));
    };
    // The positions nearest the range were isolated last on their side, so they are swapped back
    // first; another order could leave components in the wrong rows.
    for (int i = low - 1; i >= 0; --i)
        exchangeRow(i);
    for (int i = high + 1; i < n; ++i)
        exchangeRow(i);
}

// Divides each non-zero column by its largest component, sign included: (-4, 2) becomes (1, -0.5).
// On a tie the first one is used.
void normaliseEigenvectors(int n, RowMajor v)
{
    for (int j = 0; j < n; ++j) {
        int largest = 0;
        for (int i = 1; i < n; ++i)
            if (std::abs(v(i, j)) > std::abs(v(largest, j)))
                largest = i;
        const double divisor = v(largest, j);
        if (divisor == 0.0)
            continue;
        const double factor = 1.0 / divisor;
        for (int i = 0; i < n; ++i)
            v(i, j) *= factor;
        // Multiplying by the reciprocal can miss 1 by a rounding error.
        v(largest, j) = 1.0;
    }
}

} // namespace eigen_chain

// counts serves twice: it carries the interchanges from the reduction to the accumulation, then
// iterateQr fills it with iteration counts. After a non-zero status the output arrays may hold
// partial results.
int EigenRoutine(int n, double* hData, double* vData, double* lambda, int* counts)
{
    if (n < 2)
        return 1;
    eigen_chain::RowMajor h(hData, n);
    eigen_chain::RowMajor v(vData, n);
    std::vector<double> scale(static_cast<std::size_t>(n), 0.0);

    const eigen_chain::BalanceRange range = eigen_chain::balanceForEigen(n, h, scale.data());
    eigen_chain::reduceToHessenberg(n, range.low, range.high, h, counts);
    eigen_chain::accumulateHessenbergTransformations(n, range.low, range.high, h, v, counts);
    if (const int status = eigen_chain::iterateQr(n, range.low, range.high, h, v, lambda, counts); status != 0)
        return status;
    if (eigen_chain::substituteBack(n, range.low, range.high, h, v, lambda) != 0)
        return 499;
    eigen_chain::undoBalancing(n, range.low, range.high, scale.data(), v);
    eigen_chain::normaliseEigenvectors(n, v);
    return 0;
}

// Works on a copy because the routine destroys its input. A 1 x 1 matrix passes the square check
// and fails with status 1.
std::vector<FluxMatrix<double>> Eigensolver(const FluxMatrix<double>& m)
{
    if (m.rows() != m.cols())
        throw EngineException(EngineException::ShapeMismatch, "Eigensolver: Matrix not square");
    const int n = static_cast<int>(m.rows());
    const std::size_t count = m.rows();

    std::vector<double> h(count * count);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < count; ++j)
            h[i * count + j] = m(i, j);
    std::vector<double> v(count * count, 0.0);
    std::vector<double> lambda(count, 0.0);
    std::vector<int> counts(count, 0);

    const int status = EigenRoutine(n, h.data(), v.data(), lambda.data(), counts.data());
    if (status != 0)
        throw EngineException(EngineException::EigenFailure, "Eigensolver: Error " + std::to_string(status));

    std::vector<FluxMatrix<double>> result{FluxMatrix<double>(count, count), FluxMatrix<double>(count, 1)};
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j)
            result[0](i, j) = v[i * count + j];
        result[1](i, 0) = lambda[i];
    }
    return result;
}

// If (A - B)(A + B) U = U k^2 and Q = (A + B) U / k, then U + Q over U - Q is an eigenvector for
// +k. In the coupled case just the top half of m is read, so the bottom half must really be [-B,
// -A].
std::vector<FluxMatrix<double>> HemisphereEigensolver(const FluxMatrix<double>& m)
{
    const std::uint64_t n = m.rows();
    bool uncoupled = true;
    // The negated comparison makes a NaN entry count as coupling.
    for (std::uint64_t j = 0; j < m.cols() && uncoupled; ++j)
        for (std::uint64_t i = 0; i < n; ++i)
            if (i != j && !(std::abs(m(i, j)) <= 1e-10)) {
                uncoupled = false;
                break;
            }
    if (uncoupled) {
        FluxMatrix<double> identity(n, n);
        identity.SetIdentity();
        return {std::move(identity), m};
    }

    const std::uint64_t half = n / 2;
    const FluxMatrix<double> a = m.Block(0, 0, half, half);
    const FluxMatrix<double> b = m.Block(0, half, half, half);
    const FluxMatrix<double> difference = Difference(a, b);
    const FluxMatrix<double> sum = Sum(a, b);
    const FluxMatrix<double> product = Multiply(difference, sum);

    std::vector<FluxMatrix<double>> eigen = Eigensolver(product);
    const FluxMatrix<double>& u = eigen[0];
    const FluxMatrix<double>& mu = eigen[1];

    FluxMatrix<double> k(half, 1);
    // The product's eigenvalues are the squares of k and must be positive: a negative one yields
    // NaN here, and zero would be a divisor below.
    for (std::uint64_t j = 0; j < half; ++j)
        k(j, 0) = std::sqrt(mu(j, 0));

    FluxMatrix<double> q = Multiply(sum, u);
    for (std::uint64_t j = 0; j < half; ++j)
        for (std::uint64_t i = 0; i < half; ++i)
            q(i, j) /= k(j, 0);

    // Exchanging the halves of the eigenvector for +k gives the one for -k, so the same two blocks
    // fill both sides of X.
    const FluxMatrix<double> plus = Sum(u, q);
    const FluxMatrix<double> minus = Difference(u, q);
    FluxMatrix<double> x(n, n);
    x.SetBlock(0, 0, plus);
    x.SetBlock(0, half, minus);
    x.SetBlock(half, 0, minus);
    x.SetBlock(half, half, plus);

    FluxMatrix<double> diagonal(n, 1);
    for (std::uint64_t j = 0; j < half; ++j) {
        diagonal(j, 0) = k(j, 0);
        diagonal(half + j, 0) = -k(j, 0);
    }
    FluxMatrix<double> l(n, n);
    Diag(l, diagonal);
    return {std::move(x), std::move(l)};
}

} // namespace KELMIRO::multiflux
