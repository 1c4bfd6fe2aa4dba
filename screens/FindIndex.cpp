#include "FindIndex.h"

#include <algorithm>

namespace {

// Between two texts in the index; a query never holds it.
constexpr char16_t separator = 0;

// A character's full-width or half-width form mapped to the other (the
// compatibility mappings tagged wide and narrow: ＡＢＣ１ and ｶﾅ and the
// ideographic space), then its simple case folding, when both are single
// UTF-16 units.
char16_t foldUnit(char16_t unit) {
    QChar c(unit);
    if (c.isSurrogate())
        return unit;
    if (const QChar::Decomposition tag = c.decompositionTag(); tag == QChar::Wide || tag == QChar::Narrow) {
        const QString narrow = c.decomposition();
        if (narrow.size() == 1)
            c = narrow.front();
    }
    const char32_t folded = QChar::toCaseFolded(c.unicode());
    return folded <= 0xFFFF && !QChar::isSurrogate(folded) ? static_cast<char16_t>(folded) : c.unicode();
}

} // namespace

FindIndex::FindIndex()
    : m_fold(0x10000) {
    for (std::size_t unit = 0; unit < m_fold.size(); ++unit)
        m_fold[unit] = foldUnit(static_cast<char16_t>(unit));
    m_fold[separator] = u' ';
}

QString FindIndex::folded(QStringView text) const {
    QString out(text.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar c : text)
        *to++ = QChar(m_fold[c.unicode()]);
    return out;
}

void FindIndex::append(QStringView text, std::size_t key) {
    m_starts.push_back(m_texts.size());
    m_keys.push_back(key);
    const qsizetype at = m_texts.size();
    m_texts.resize(at + text.size() + 1);
    QChar* to = m_texts.data() + at;
    for (const QChar c : text)
        *to++ = QChar(m_fold[c.unicode()]);
    *to = QChar(separator);
}

void FindIndex::update(qsizetype rows, const std::function<QStringView(int)>& textOf,
                       const std::function<std::size_t(int)>& keyOf) {
    // Appended rows leave every indexed one as it was; anything else (a
    // reload, a new session) starts again.
    bool appended = rows >= this->rows();
    for (qsizetype row = 0; appended && row < this->rows(); ++row)
        appended = m_keys[static_cast<std::size_t>(row)] == keyOf(static_cast<int>(row));
    if (!appended) {
        m_texts.clear();
        m_starts.clear();
        m_keys.clear();
    }
    for (qsizetype row = this->rows(); row < rows; ++row)
        append(textOf(static_cast<int>(row)), keyOf(static_cast<int>(row)));
}

QList<FindIndex::Hit> FindIndex::find(QStringView query) const {
    QList<Hit> hits;
    const QString needle = folded(query);
    if (needle.isEmpty() || needle.contains(QChar(separator)))
        return hits;
    const QStringView texts(m_texts);
    // Qt's own search picks its way by the needle's length; a Boyer-Moore
    // matcher skips little over Chinese text, whose units share their low
    // bytes.
    const auto next = [&](qsizetype from) { return texts.indexOf(needle, from); };
    // Hits come in order: the row walks forward with them.
    std::size_t row = 0;
    for (qsizetype at = next(0); at >= 0; at = next(at + needle.size())) {
        while (row + 1 < m_starts.size() && m_starts[row + 1] <= at)
            ++row;
        hits.append({static_cast<int>(row), at - m_starts[row], needle.size()});
    }
    return hits;
}
