#include "Kestrova/kit/deferred_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <memory>
#include <optional>

namespace kestrova::app {

namespace {

class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> resolve) : m_resolve(std::move(resolve)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The outer icon has already fitted and aligned the rectangle to this icon's size.
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    // Sizes reach an engine in device pixels: the ratio is 1 here, the outer icon applies it.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmap(size, mode, state).size();
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        icon().addPixmap(pixmap, mode, state);
    }

    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        icon().addFile(fileName, size, mode, state);
    }

    QString iconName() override { return icon().name(); }

    // Asked while widgets are laid out; answering must not look the icon up.
    bool isNull() override { return false; }

    QString key() const override { return QStringLiteral("KestrovaDeferredIcon"); }

    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    DeferredIconEngine(const DeferredIconEngine& other) = default;

    QIcon& icon()
    {
        if (!m_icon)
            m_icon = m_resolve();
        return *m_icon;
    }

    std::function<QIcon()> m_resolve;
    std::optional<QIcon> m_icon;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> resolve)
{
    return QIcon(new DeferredIconEngine(std::move(resolve)));
}

} // namespace kestrova::app
