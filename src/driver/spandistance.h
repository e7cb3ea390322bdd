// The signed distance from a SNP position to a response span: 0 inside the
// span, negative before its start, positive past its end, formed as
// min(pos - start, 0) + max(pos - end, 0), the operations of pmin() and
// pmax() in R, so every value is the same double. Plain C++, no R.
#ifndef ORDIX_SPANDISTANCE_H
#define ORDIX_SPANDISTANCE_H

#include <algorithm>

inline double spanDistance(double pos, double start, double end) {
    return std::min(pos - start, 0.0) + std::max(pos - end, 0.0);
}

#endif
