// Finding a text in the conversation: Ctrl+F opens a bar over the list, each
// hit is scrolled to and marked in its bubble.
#include "BubbleCell.h"
#include "ChatViewController.h"
#include "FindBar.h"
#include "FindIndex.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <algorithm>
#include <toolkit/TableView.h>
#include <utility>

void ChatViewController::setUpFind() {
    auto* shortcut = new QShortcut(QKeySequence::Find, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, &ChatViewController::openFind);
}

void ChatViewController::openFind() {
    if (!m_findBar) {
        m_findBar = new FindBar(m_table);
        QObject::connect(m_findBar, &FindBar::queryChanged, this, [this] { runFind(true); });
        QObject::connect(m_findBar, &FindBar::next, this, [this] { stepFind(1); });
        QObject::connect(m_findBar, &FindBar::previous, this, [this] { stepFind(-1); });
        QObject::connect(m_findBar, &FindBar::closeRequested, this, &ChatViewController::closeFind);
        m_findIndex = std::make_unique<FindIndex>();
        m_findRowsChanged = true;
    }
    m_findBar->show();
    m_findBar->raise();
    // Keys, clicks and alerts give the keyboard to the find field meanwhile.
    setFirstResponder(m_findBar->field());
    m_findBar->field()->setFocus(Qt::ShortcutFocusReason);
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
    markHit(-1);
    m_hits.clear();
}

void ChatViewController::runFind(bool moveTo) {
    if (!isFinding())
        return;
    const bool hadHit = m_hit >= 0;
    const Hit before = hadHit ? m_hits.at(m_hit) : Hit{};
    // The index follows the rows only when they changed: a key typed in the
    // find field searches what is indexed.
    if (std::exchange(m_findRowsChanged, false)) {
        const QList<ChatAPI::Message>& messages = m_conversation->messages();
        m_findIndex->update(
            messages.size(), [&messages](int row) { return QStringView(messages.at(row).text); },
            [this](int row) { return m_conversation->rowKey(row); });
    }
    markHit(-1);
    m_hits = m_findIndex->find(m_findBar->field()->text());
    qsizetype next = -1;
    if (!moveTo && hadHit) {
        // New rows or a reload: the hit shown stays, if it is still there.
        const auto same = std::find(m_hits.cbegin(), m_hits.cend(), before);
        next = same == m_hits.cend() ? -1 : std::distance(m_hits.cbegin(), same);
    }
    if (next < 0 && !m_hits.isEmpty() && (moveTo || !hadHit)) {
        // The newest hit on screen or above it: where a reader of the
        // newest messages looks first; else the first one below.
        const int bottomRow =
            m_table->numberOfRows() > 0
                ? m_table->rowAt(m_table->contentOffset() + m_table->viewport()->height() - 1)
                : -1;
        const auto above = std::find_if(m_hits.crbegin(), m_hits.crend(),
                                        [bottomRow](const Hit& hit) { return hit.row <= bottomRow; });
        next = above != m_hits.crend() ? std::distance(above, m_hits.crend()) - 1 : 0;
    }
    if (next >= 0 && moveTo)
        showHit(next);
    else
        markHit(next);
}

void ChatViewController::stepFind(int step) {
    if (m_hits.isEmpty())
        return;
    const qsizetype count = m_hits.size();
    showHit(m_hit < 0 ? (step > 0 ? 0 : count - 1) : ((m_hit + step) % count + count) % count);
}

void ChatViewController::showHit(qsizetype index) {
    const Hit& hit = m_hits.at(index);
    // Clear of the bar over the list's top.
    const int top = m_table->contentOffset() + (m_findBar ? m_findBar->geometry().bottom() + 1 : 0);
    const int bottom = m_table->contentOffset() + m_table->viewport()->height();
    const QRect row = m_table->rectForRow({0, hit.row});
    if (row.top() < top || row.bottom() >= bottom)
        m_table->scrollToRow({0, hit.row}, toolkit::ScrollPosition::Middle, false);
    markHit(index);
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

void ChatViewController::markHit(qsizetype index) {
    const auto mark = [this](qsizetype at, bool on) {
        if (at < 0 || at >= m_hits.size())
            return;
        const Hit& hit = m_hits.at(at);
        if (auto* cell = static_cast<BubbleCell*>(m_table->cellForRow({0, hit.row})))
            cell->bubble()->setHighlight(hit.start, on ? hit.length : 0);
    };
    mark(m_hit, false);
    m_hit = index;
    mark(m_hit, true);
    if (m_findBar)
        m_findBar->setCount(m_hit + 1, m_hits.size());
}

// The hit, if any, in a row being bound.
std::pair<qsizetype, qsizetype> ChatViewController::hitIn(int row) const {
    if (m_hit < 0 || m_hit >= m_hits.size() || m_hits.at(m_hit).row != row)
        return {0, 0};
    return {m_hits.at(m_hit).start, m_hits.at(m_hit).length};
}
