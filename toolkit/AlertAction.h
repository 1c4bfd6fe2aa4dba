#pragma once

#include <QString>
#include <functional>

namespace toolkit {

// One button of an alert or action sheet. The handler runs after the alert
// has been dismissed; it may be empty.
struct AlertAction {
    enum class Style { Default, Cancel, Destructive };

    QString title;
    Style style = Style::Default;
    std::function<void()> handler;
};

} // namespace toolkit
