/*
 * Feeds a plain list of messages to a real table view, which calls back into the same object for
 * its row count, cells and content keys. show() swaps the list and reloads; cell() then reaches a
 * row's bubble.
 */
#pragma once

#include <QList>
#include <screens/BubbleCell.h>
#include <service/Message.h>
#include <toolkit/TableView.h>
#include <toolkit/TableViewDataSource.h>

namespace testing {

inline ChatAPI::Message message(const QString& role, const QString& text, const QString& time = QString(),
                                const QString& agent = QString(), const QString& id = QString()) {
    // Without an id, text and role make one: "hi" from "visitor" becomes "hivisitor", so repeated
    // texts from one role need explicit ids to differ.
    return ChatAPI::Message{id.isEmpty() ? text + role : id, role, text, time, agent};
}

// A table of bubble cells over a plain list, without the conversation engine:
// the bubbles' geometry as the conversation screen shows it.
class BubbleTable : public toolkit::TableViewDataSource {
public:
    BubbleTable(int width, int height) {
        table.setDataSource(this);
        table.setBackgroundColor(Qt::transparent);
        table.registerCellClass<BubbleCell>(QStringLiteral("msg"));
        table.resize(width, height);
    }
    // Members die in reverse order, messages before table, so the table must let go of its source
    // first.
    ~BubbleTable() override { table.setDataSource(nullptr); }

    void show(const QList<ChatAPI::Message>& list) {
        messages = list;
        table.reloadData();
    }
    BubbleCell* cell(int row) const {
        // The unchecked cast relies on "msg" being registered with BubbleCell.
        return static_cast<BubbleCell*>(table.cellForRow(toolkit::IndexPath{0, row}));
    }

    int numberOfRows(toolkit::TableView&, int) override { return static_cast<int>(messages.size()); }
    toolkit::TableViewCell* cellForRow(toolkit::TableView& tableView, toolkit::IndexPath indexPath) override {
        auto* cell =
            static_cast<BubbleCell*>(tableView.dequeueReusableCell(QStringLiteral("msg"), indexPath));
        cell->bind(messages.at(indexPath.row));
        return cell;
    }
    std::optional<std::size_t> rowContentKey(toolkit::TableView&, toolkit::IndexPath indexPath) override {
        // Hashes the message, not its row, so equal messages share a key.
        return qHash(messages.at(indexPath.row));
    }

    toolkit::TableView table;
    QList<ChatAPI::Message> messages;
};

} // namespace testing
