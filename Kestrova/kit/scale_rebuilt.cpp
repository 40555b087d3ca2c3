/*
 * Wraps a rebuildable view in a holder with no margins, whose layout swaps in a freshly made view
 * each time followUIScale reports a new scale.
 */
#include "Kestrova/kit/scale_rebuilt.h"

#include "Kestrova/kit/interface_scale.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrova::app {

QWidget* rebuiltAtEachScale(const LivePreferences& preferences,
                            std::function<QWidget*(QWidget* parent, double scale)> make, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    followUIScale(holder, preferences, [holder, layout, make = std::move(make), built = QPointer<QWidget>(),
                                        builtAt = 0.0](double scale) mutable {
        // A repeated report of the scale the live view was built at is ignored. If the last make
        // returned null, the next report builds again.
        if (built && builtAt == scale)
            return;
        delete built.data();
        built = make(holder, scale);
        builtAt = scale;
        if (!built)
            return;
        holder->setSizePolicy(built->sizePolicy());
        layout->addWidget(built);
    });
    return holder;
}

} // namespace kestrova::app
