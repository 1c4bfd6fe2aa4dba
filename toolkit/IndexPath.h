#pragma once

namespace toolkit {

// A row of a table; the tables here have a single section.
struct IndexPath {
    int section = 0;
    int row = 0;

    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

} // namespace toolkit
