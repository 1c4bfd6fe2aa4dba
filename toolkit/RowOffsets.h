#pragma once

#include <vector>

namespace toolkit {

// Row heights with their running offsets in a Fenwick tree: a height changes
// and an offset or the row at a given y is found in O(log n), so a table of
// 100,000 rows never walks all of them.
class RowOffsets {
public:
    void reset(std::vector<int> heights);
    void clear() { reset({}); }

    int count() const { return static_cast<int>(m_heights.size()); }
    int height(int row) const { return m_heights[static_cast<std::size_t>(row)]; }
    void setHeight(int row, int height);
    // Sum of the heights of the rows before `row`.
    int offset(int row) const;
    int total() const { return m_total; }
    // The row that covers y, clamped to the first and last row; -1 when empty.
    int rowAt(int y) const;

private:
    std::vector<int> m_heights;
    std::vector<int> m_tree; // 1-based
    int m_total = 0;
    int m_topBit = 0;
};

} // namespace toolkit
