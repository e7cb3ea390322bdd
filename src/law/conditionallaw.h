// The exact null law of J given a pair's group sizes and its tie pattern:
// the permutation null, under which the genotype groups fall into the
// response's tie blocks as a random shuffle of the labels puts them. Plain
// C++, no R.
#ifndef ORDIX_CONDITIONALLAW_H
#define ORDIX_CONDITIONALLAW_H

#include <cstdint>
#include <vector>

#include "nulllaw.h"

// A pair's kept samples: group sizes in level order (empty groups left out)
// and the sizes of the response's tie blocks in ascending order of the
// response (a sample with a value of its own is a block of 1), as runs of
// (block size, number of consecutive blocks of that size).
struct TiePattern {
    std::vector<int> groups;
    std::vector<std::pair<int, int>> blockRuns;
    int samples() const;
    void addBlock(int size);  // appends a block, extending the last run
};

// Limits of one computation: operations (one per probability moved) and
// doubles held at a time.
struct LawBudget {
    double operations;
    double cells;
};

// The law of 2J on the half-integer grid, by a dynamic program over the tie
// blocks: the state is the count of every group but the largest among the
// blocks taken so far (the largest group's count follows from the total),
// each state holding the distribution of 2J so far over its own range. A
// block of size t with group counts a, after counts c, adds
//   2 sum_{g<h} a_h c_g + sum_{g<h} a_g a_h
// to 2J (pairs rising with the genotype count 2, tied pairs 1), with the
// multivariate hypergeometric probability of a. The blocks are taken in the
// order that leaves the largest block last (reversing the response's order
// maps J to M - J), so that the many states of a big block of zeros are
// reached only at the end, each by one composition. The cost is about
// (states) x (compositions per block) x (range of 2J) summed over the
// blocks: small when the groups other than the largest are small, or the
// blocks are few. Returns false, leaving `law` unspecified, as soon as the
// budget is exceeded.
bool conditionalLaw(const TiePattern& pattern, const LawBudget& budget, NullLaw& law);

// When one block at either end of the response's order holds most samples
// (the zeros of a sparse response), the law splits: the samples outside it
// get their counts m per group from the multivariate hypergeometric law,
// and given m their own arrangement is uniform, whatever the group sizes.
// The laws of their 2J given every m are the same for every SNP, so they
// are computed once per pattern of the other blocks (by the same program,
// with labels drawn independently and uniformly, which given m are
// uniformly arranged) and each pair adds only a sum over m.
//
// A state holds the counts of every group but L (the pair's largest), each
// up to its cap min(n_g, samples outside): counts only grow along the
// program, so leaving out larger counts leaves the laws given every m within
// the caps as they are, and the law serves every SNP with the same caps.
struct OuterLaw {
    int groups = 0;
    int samples = 0;                  // outside the edge block
    int L = 0;
    bool feasible = false;            // false: past the budget
    std::vector<int> minor, caps;
    std::vector<std::int64_t> stride;  // states: counts of the minor groups
    std::vector<NullLaw> laws;         // per state, the law of 2J given m (empty: none)
    std::size_t bytes() const {
        std::size_t b = sizeof(OuterLaw);
        for (const NullLaw& l : laws) b += l.bytes();
        return b;
    }
};
bool outerLaw(const std::vector<int>& caps, int L, const std::vector<int>& outerBlocks,
              const LawBudget& budget, OuterLaw& out);

// P(2J >= twoJ) and P(2J <= twoJ) for group sizes n (level order) when the
// edge block of blockSize samples comes first (lowest) or last; logFact
// holds log(i!) up to the samples.
void edgeBlockTails(const OuterLaw& outer, const std::vector<int>& n, int blockSize,
                    bool blockFirst, std::int64_t twoJ, const std::vector<double>& logFact,
                    double& upper, double& lower);

#endif
