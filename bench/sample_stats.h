// Summaries of repeated measurements. Figures are medians: one slow sample from a neighbour
// on this shared machine moves them little.
#pragma once

#include <vector>

namespace quenda::bench {

// The median (the mean of the middle two for an even count); 0 for no samples.
double median(std::vector<double> samples);

double maximum(const std::vector<double>& samples);

}  // namespace quenda::bench
