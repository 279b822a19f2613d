// Median and maximum of samples.
#include "bench/sample_stats.h"

#include <algorithm>

namespace quenda::bench {

// Takes samples by value, so reordering it leaves the caller's vector as it was.
double median(std::vector<double> samples) {
  if (samples.empty())
    return 0;
  const size_t middle = samples.size() / 2;
  // After nth_element nothing before middle is greater than samples[middle]. For an even count,
  // the largest of those is the lower middle: {4,1,3,2} gives 3 and 2, so the median is 2.5.
  std::nth_element(samples.begin(), samples.begin() + middle, samples.end());
  const double upper = samples[middle];
  if (samples.size() % 2 == 1)
    return upper;
  const double lower = *std::max_element(samples.begin(), samples.begin() + middle);
  return (lower + upper) / 2;
}

double maximum(const std::vector<double>& samples) {
  return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

}  // namespace quenda::bench
