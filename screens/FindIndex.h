#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <functional>
#include <vector>

// The message texts of a conversation, folded for finding: letters in one
// case, full-width and half-width forms in one width, so that "ＡＢＣ１"
// finds "abc1" and back. Folding keeps one UTF-16 unit for one, so a place
// found in the folded text is the same place in the message. All texts sit
// in one string, searched in one pass: a query over 100,000 messages touches
// no widget and lays out no row.
class FindIndex {
public:
    struct Hit {
        int row = 0;
        qsizetype start = 0; // in the message's text
        qsizetype length = 0;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    FindIndex();

    // Brings the index up to `texts`, whose rows have the content keys
    // `keyOf(row)`: rows added behind those indexed are folded alone, any
    // other change folds everything again.
    void update(qsizetype rows, const std::function<QStringView(int)>& textOf,
                const std::function<std::size_t(int)>& keyOf);
    qsizetype rows() const { return static_cast<qsizetype>(m_keys.size()); }

    // Every place the query occurs, in the order of the rows and the text.
    QList<Hit> find(QStringView query) const;

    // One unit folded: what the index compares.
    char16_t fold(char16_t unit) const { return m_fold[unit]; }
    QString folded(QStringView text) const;

private:
    void append(QStringView text, std::size_t key);

    std::vector<char16_t> m_fold; // one entry for every UTF-16 unit
    QString m_texts;              // the folded texts, each followed by a separator
    std::vector<qsizetype> m_starts;
    std::vector<std::size_t> m_keys;
};
