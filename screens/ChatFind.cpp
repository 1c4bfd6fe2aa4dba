// Finding a text in the conversation: Ctrl+F opens a bar over the list, each
// hit is scrolled to and marked in its bubble.
#include "BubbleCell.h"
#include "ChatViewController.h"
#include "FindBar.h"
#include "FindIndex.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <limits>
#include <toolkit/TableView.h>
#include <utility>

void ChatViewController::setUpFind() {
    auto* shortcut = new QShortcut(QKeySequence::Find, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, &ChatViewController::openFind);
}

namespace {

// Rows folded per turn of the loop while the bar stands empty: a few
// milliseconds' work, so a long history is indexed without a stall.
constexpr qsizetype findIndexSlice = 10'000;

} // namespace

void ChatViewController::openFind() {
    if (!m_findBar) {
        m_findBar = new FindBar(m_table);
        QObject::connect(m_findBar, &FindBar::queryChanged, this, [this] { runFind(true); });
        QObject::connect(m_findBar, &FindBar::next, this, [this] { stepFind(1); });
        QObject::connect(m_findBar, &FindBar::previous, this, [this] { stepFind(-1); });
        QObject::connect(m_findBar, &FindBar::closeRequested, this, &ChatViewController::closeFind);
        m_findIndex = std::make_unique<FindIndex>();
        m_findIndexing = new QTimer(this);
        m_findIndexing->setSingleShot(true);
        QObject::connect(m_findIndexing, &QTimer::timeout, this, [this] {
            if (isFinding() && !indexForFind(findIndexSlice))
                m_findIndexing->start();
        });
        m_findRowsChanged = true;
    }
    m_findBar->show();
    m_findBar->raise();
    // Keys, clicks and alerts give the keyboard to the find field meanwhile.
    setFirstResponder(m_findBar->field());
    // A plain focus reason: a shortcut's would have the field select its text
    // before the focus is reported, and a screen reader, following the caret
    // there first, would then say nothing of the field.
    m_findBar->field()->setFocus(Qt::OtherFocusReason);
    m_findBar->field()->selectAll();
    runFind(true);
}

bool ChatViewController::isFinding() const {
    return m_findBar && m_findBar->isVisible();
}

void ChatViewController::closeFind() {
    if (!isFinding())
        return;
    // The field first: a focused bar that hides hands the focus on as Tab
    // does, and the field would select its text for the next key to replace.
    setFirstResponder(m_input);
    restoreFocus();
    m_findBar->hide();
    markHit(std::nullopt);
    m_hitCount = 0;
}

bool ChatViewController::indexForFind(qsizetype maxNewRows) {
    if (!m_findRowsChanged)
        return true;
    const QList<ChatAPI::Message>& messages = m_conversation->messages();
    // A row is found by what its bubble shows: an attachment's notice is
    // worded here, into m_findText, which the index reads before the next row.
    m_findRowsChanged = !m_findIndex->update(
        messages.size(),
        [this, &messages](int row) -> QStringView {
            const ChatAPI::Message& message = messages.at(row);
            if (!message.attachmentNotice)
                return message.text;
            m_findText = BubbleCell::shownText(message);
            return m_findText;
        },
        [this](int row) { return m_conversation->rowKey(row); }, maxNewRows);
    return !m_findRowsChanged;
}

void ChatViewController::runFind(bool moveTo) {
    if (!isFinding())
        return;
    const std::optional<Hit> before = m_hit;
    m_needle = m_findIndex->needle(m_findBar->field()->text());
    if (m_needle.isEmpty())
        m_hitCount = 0;
    markHit(std::nullopt);
    // An empty bar asks nothing yet: the rows are folded meanwhile, a slice
    // per turn. A query needs them all, new rows included.
    if (m_needle.isEmpty()) {
        if (m_findRowsChanged)
            m_findIndexing->start();
        return;
    }
    indexForFind(std::numeric_limits<qsizetype>::max());
    FindIndex::Survey survey;
    std::optional<Hit> next;
    qsizetype rank = -1;
    if (!moveTo && before) {
        // New rows or a reload: the hit shown stays, if it is still there.
        survey = m_findIndex->survey(m_needle, before->row, before->start);
        if (survey.last == before) {
            next = before;
            rank = survey.lastRank;
        }
    } else {
        // The newest hit on screen or above it: where a reader of the
        // newest messages looks first; else the first one below.
        const int bottomRow =
            m_table->numberOfRows() > 0
                ? m_table->rowAt(m_table->contentOffset() + m_table->viewport()->height() - 1)
                : -1;
        survey = m_findIndex->survey(m_needle, bottomRow, std::numeric_limits<qsizetype>::max());
        next = survey.last;
        rank = survey.lastRank;
        if (!next && survey.total > 0) {
            next = m_findIndex->next(m_needle);
            rank = 0;
        }
    }
    m_hitCount = survey.total;
    if (next && moveTo)
        showHit(*next, rank);
    else
        markHit(next, rank);
    if (moveTo && m_hitCount == 0)
        announce(tr("没有找到"), QStringLiteral("find"));
}

void ChatViewController::stepFind(int step) {
    if (m_hitCount == 0)
        return;
    const bool forward = step > 0;
    std::optional<Hit> to;
    if (m_hit)
        to = forward ? m_findIndex->next(m_needle, m_hit) : m_findIndex->previous(m_needle, m_hit);
    qsizetype rank = m_hitRank + step;
    if (!to) {
        // Nothing shown yet, or past either end: the first or the last hit.
        to = forward ? m_findIndex->next(m_needle) : m_findIndex->previous(m_needle);
        rank = forward ? 0 : m_hitCount - 1;
    }
    if (to)
        showHit(*to, rank);
}

void ChatViewController::showHit(const Hit& hit, qsizetype rank) {
    // Clear of the bar over the list's top.
    const int top = m_table->contentOffset() + (m_findBar ? m_findBar->geometry().bottom() + 1 : 0);
    const int bottom = m_table->contentOffset() + m_table->viewport()->height();
    const QRect row = m_table->rectForRow({0, hit.row});
    if (row.top() < top || row.bottom() >= bottom)
        m_table->scrollToRow({0, hit.row}, toolkit::ScrollPosition::Middle, false);
    markHit(hit, rank);
    // Where it stands and what it found, for a screen reader.
    const ChatAPI::Message& found = m_conversation->messages().at(hit.row);
    announce(tr("第 %1 个，共 %2 个。%3：%4")
                 .arg(rank + 1)
                 .arg(m_hitCount)
                 .arg(spokenAuthor(found), BubbleCell::shownText(found)));
    // A row taller than the list: its hit's own line is brought into view.
    auto* cell = static_cast<BubbleCell*>(m_table->cellForRow({0, hit.row}));
    if (!cell)
        return;
    const QRect line = cell->bubble()->lineRect(hit.start);
    if (line.isEmpty())
        return;
    const int lineTop =
        cell->bubble()->mapTo(m_table->viewport(), line.topLeft()).y() + m_table->contentOffset();
    const int visibleTop = m_table->contentOffset() + (m_findBar ? m_findBar->geometry().bottom() + 1 : 0);
    if (lineTop < visibleTop || lineTop + line.height() > bottom) {
        const int middle = lineTop + line.height() / 2 - m_table->viewport()->height() / 2;
        m_table->verticalScrollBar()->setValue(middle);
    }
}

void ChatViewController::markHit(const std::optional<Hit>& hit, qsizetype rank) {
    const auto mark = [this](const std::optional<Hit>& at, bool on) {
        if (!at)
            return;
        if (auto* cell = static_cast<BubbleCell*>(m_table->cellForRow({0, at->row})))
            cell->bubble()->setHighlight(at->start, on ? at->length : 0);
    };
    mark(m_hit, false);
    m_hit = hit;
    m_hitRank = hit ? rank : -1;
    mark(m_hit, true);
    if (m_findBar)
        m_findBar->setCount(m_hitRank + 1, m_hitCount);
}

// The hit, if any, in a row being bound.
std::pair<qsizetype, qsizetype> ChatViewController::hitIn(int row) const {
    if (!m_hit || m_hit->row != row)
        return {0, 0};
    return {m_hit->start, m_hit->length};
}
