#include "toolkit/RowOffsets.h"

namespace toolkit {

void RowOffsets::reset(std::vector<int> heights) {
    m_heights = std::move(heights);
    const std::size_t n = m_heights.size();
    m_tree.assign(n + 1, 0);
    m_total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m_tree[i + 1] += m_heights[i];
        m_total += m_heights[i];
        const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i + 1];
    }
    m_topBit = 1;
    while (static_cast<std::size_t>(m_topBit) * 2 <= n)
        m_topBit *= 2;
}

void RowOffsets::setHeight(int row, int height) {
    const int delta = height - m_heights[static_cast<std::size_t>(row)];
    if (delta == 0)
        return;
    m_heights[static_cast<std::size_t>(row)] = height;
    m_total += delta;
    const int n = count();
    for (int i = row + 1; i <= n; i += i & -i)
        m_tree[static_cast<std::size_t>(i)] += delta;
}

int RowOffsets::offset(int row) const {
    int sum = 0;
    for (int i = row; i > 0; i -= i & -i)
        sum += m_tree[static_cast<std::size_t>(i)];
    return sum;
}

int RowOffsets::rowAt(int y) const {
    const int n = count();
    if (n == 0)
        return -1;
    if (y <= 0)
        return 0;
    if (y >= m_total)
        return n - 1;
    // Descend the tree: `pos` rows end at or before y.
    int pos = 0;
    int rest = y;
    for (int step = m_topBit; step > 0; step /= 2) {
        const int next = pos + step;
        if (next <= n && m_tree[static_cast<std::size_t>(next)] <= rest) {
            pos = next;
            rest -= m_tree[static_cast<std::size_t>(next)];
        }
    }
    return pos < n ? pos : n - 1;
}

} // namespace toolkit
