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

QString FindIndex::needle(QStringView query) const {
    QString out = folded(query);
    return out.contains(QChar(separator)) ? QString() : out;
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

bool FindIndex::update(qsizetype rows, const std::function<QStringView(int)>& textOf,
                       const std::function<std::size_t(int)>& keyOf, qsizetype maxNewRows) {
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
    const qsizetype end = rows - this->rows() > maxNewRows ? this->rows() + maxNewRows : rows;
    // Room for every row still to come is made at once. A string that outgrows
    // its room is moved by the system, and the first pass over moved pages
    // costs several times the search itself (12-15 ms over 100,000 texts).
    const auto units = [&textOf](qsizetype from, qsizetype to) {
        qsizetype sum = 0;
        for (qsizetype row = from; row < to; ++row)
            sum += textOf(static_cast<int>(row)).size() + 1;
        return sum;
    };
    if (const qsizetype slice = units(this->rows(), end); m_texts.capacity() - m_texts.size() < slice)
        m_texts.reserve(m_texts.size() + slice + units(end, rows));
    for (qsizetype row = this->rows(); row < end; ++row)
        append(textOf(static_cast<int>(row)), keyOf(static_cast<int>(row)));
    return this->rows() == rows;
}

qsizetype FindIndex::place(int row, qsizetype start) const {
    const auto at = static_cast<std::size_t>(row);
    const qsizetype separatorAt = (at + 1 < m_starts.size() ? m_starts[at + 1] : m_texts.size()) - 1;
    return m_starts[at] + std::clamp<qsizetype>(start, 0, separatorAt - m_starts[at]);
}

FindIndex::Hit FindIndex::hitAt(qsizetype at, qsizetype length) const {
    const auto row = static_cast<std::size_t>(std::upper_bound(m_starts.cbegin(), m_starts.cend(), at) -
                                              m_starts.cbegin()) -
                     1;
    return {static_cast<int>(row), at - m_starts[row], length};
}

// Hits are counted from the start of each text (a needle never holds the
// separator), so the last one in a row is found by walking the row forward.
qsizetype FindIndex::lastInRow(QStringView needle, std::size_t row, qsizetype limit) const {
    const qsizetype end = row + 1 < m_starts.size() ? m_starts[row + 1] : m_texts.size();
    const QStringView text = QStringView(m_texts).sliced(m_starts[row], end - m_starts[row]);
    qsizetype last = -1;
    for (qsizetype at = text.indexOf(needle); at >= 0 && m_starts[row] + at < limit;
         at = text.indexOf(needle, at + needle.size()))
        last = m_starts[row] + at;
    return last;
}

std::optional<FindIndex::Hit> FindIndex::next(QStringView needle, const std::optional<Hit>& after) const {
    if (needle.isEmpty() || (after && (after->row < 0 || after->row >= rows())))
        return std::nullopt;
    // Qt's own search picks its way by the needle's length; a Boyer-Moore
    // matcher skips little over Chinese text, whose units share their low
    // bytes.
    const qsizetype at =
        QStringView(m_texts).indexOf(needle, after ? place(after->row, after->start) + needle.size() : 0);
    return at < 0 ? std::nullopt : std::optional(hitAt(at, needle.size()));
}

std::optional<FindIndex::Hit> FindIndex::previous(QStringView needle,
                                                  const std::optional<Hit>& before) const {
    if (needle.isEmpty() || m_starts.empty() || (before && (before->row < 0 || before->row >= rows())))
        return std::nullopt;
    const std::size_t row = before ? static_cast<std::size_t>(before->row) : m_starts.size() - 1;
    if (const qsizetype at =
            lastInRow(needle, row, before ? place(before->row, before->start) : m_texts.size());
        at >= 0)
        return hitAt(at, needle.size());
    // The nearest earlier place the needle occurs names the row; its last
    // hit is then counted from the row's start.
    if (m_starts[row] == 0)
        return std::nullopt;
    const qsizetype earlier = QStringView(m_texts).lastIndexOf(needle, m_starts[row] - 1);
    if (earlier < 0)
        return std::nullopt;
    const auto earlierRow = static_cast<std::size_t>(hitAt(earlier, needle.size()).row);
    return hitAt(lastInRow(needle, earlierRow, m_texts.size()), needle.size());
}

FindIndex::Survey FindIndex::survey(QStringView needle, int row, qsizetype start) const {
    Survey survey;
    if (needle.isEmpty())
        return survey;
    const qsizetype limit = row >= 0 && row < rows() ? place(row, start) : -1;
    const QStringView texts(m_texts);
    qsizetype last = -1;
    for (qsizetype at = texts.indexOf(needle); at >= 0; at = texts.indexOf(needle, at + needle.size())) {
        if (at <= limit) {
            last = at;
            survey.lastRank = survey.total;
        }
        ++survey.total;
    }
    if (last >= 0)
        survey.last = hitAt(last, needle.size());
    return survey;
}
