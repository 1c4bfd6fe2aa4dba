#include "toolkit/RowOffsets.h"

namespace toolkit {

void RowOffsets::reset(std::vector<int> heights) {
    heights_ = std::move(heights);
    const std::size_t n = heights_.size();
    tree_.assign(n + 1, 0);
    total_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        tree_[i + 1] += heights_[i];
        total_ += heights_[i];
        const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n)
            tree_[parent] += tree_[i + 1];
    }
    topBit_ = 1;
    while (static_cast<std::size_t>(topBit_) * 2 <= n)
        topBit_ *= 2;
}

void RowOffsets::setHeight(int row, int height) {
    const int delta = height - heights_[static_cast<std::size_t>(row)];
    if (delta == 0)
        return;
    heights_[static_cast<std::size_t>(row)] = height;
    total_ += delta;
    const int n = count();
    for (int i = row + 1; i <= n; i += i & -i)
        tree_[static_cast<std::size_t>(i)] += delta;
}

int RowOffsets::offset(int row) const {
    int sum = 0;
    for (int i = row; i > 0; i -= i & -i)
        sum += tree_[static_cast<std::size_t>(i)];
    return sum;
}

int RowOffsets::rowAt(int y) const {
    const int n = count();
    if (n == 0)
        return -1;
    if (y <= 0)
        return 0;
    if (y >= total_)
        return n - 1;
    // Descend the tree: `pos` rows end at or before y.
    int pos = 0;
    int rest = y;
    for (int step = topBit_; step > 0; step /= 2) {
        const int next = pos + step;
        if (next <= n && tree_[static_cast<std::size_t>(next)] <= rest) {
            pos = next;
            rest -= tree_[static_cast<std::size_t>(next)];
        }
    }
    return pos < n ? pos : n - 1;
}

} // namespace toolkit
