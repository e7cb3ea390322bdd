// What counts as a missing value in either matrix.
#ifndef ORDIX_MISSING_H
#define ORDIX_MISSING_H

#include <cmath>

// NA and every other NaN are missing: no undefined order may reach a sort.
inline bool isMissing(double x) { return std::isnan(x); }

#endif
