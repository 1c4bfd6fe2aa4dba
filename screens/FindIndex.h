#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

// The message texts of a conversation, folded for finding: letters in one
// case, full-width and half-width forms in one width, so that "ＡＢＣ１"
// finds "abc1" and back. Folding keeps one UTF-16 unit for one, so a place
// found in the folded text is the same place in the message. All texts sit
// in one string, searched in one pass: a query over 100,000 messages touches
// no widget and lays out no row.
//
// Hits are found as they are asked for and never listed: a letter that is in
// every message costs one pass and no memory. They come in the order of the
// rows and the text, each beginning after the one before it ends.
class FindIndex {
public:
    struct Hit {
        int row = 0;
        qsizetype start = 0; // in the message's text
        qsizetype length = 0;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    FindIndex();

    // Brings the index up to `rows` texts, whose rows have the content keys
    // `keyOf(row)`: rows added behind those indexed are folded alone, any
    // other change folds everything again. At most `maxNewRows` are folded in
    // one call, so that a long history can be indexed a slice at a time;
    // returns whether the index has caught up.
    bool update(qsizetype rows, const std::function<QStringView(int)>& textOf,
                const std::function<std::size_t(int)>& keyOf,
                qsizetype maxNewRows = std::numeric_limits<qsizetype>::max());
    qsizetype rows() const { return static_cast<qsizetype>(m_keys.size()); }

    // The query as the index compares it; empty when it can find nothing.
    QString needle(QStringView query) const;

    // The hit after `after`, or the first one; none past the last.
    std::optional<Hit> next(QStringView needle, const std::optional<Hit>& after = {}) const;
    // The hit before `before`, or the last one; none before the first.
    std::optional<Hit> previous(QStringView needle, const std::optional<Hit>& before = {}) const;

    // One pass over every text: how many hits there are, and the last one
    // that begins at or before `start` in `row` (a start past the text's end
    // stands for its end), with how many hits come before it.
    struct Survey {
        qsizetype total = 0;
        std::optional<Hit> last;
        qsizetype lastRank = -1;
    };
    Survey survey(QStringView needle, int row, qsizetype start) const;

private:
    void append(QStringView text, std::size_t key);
    QString folded(QStringView text) const;
    qsizetype place(int row, qsizetype start) const;
    Hit hitAt(qsizetype at, qsizetype length) const;
    // The last hit in `row` that begins before `limit`, or -1.
    qsizetype lastInRow(QStringView needle, std::size_t row, qsizetype limit) const;

    std::vector<char16_t> m_fold; // one entry for every UTF-16 unit
    QString m_texts;              // the folded texts, each followed by a separator
    std::vector<qsizetype> m_starts;
    std::vector<std::size_t> m_keys;
};
