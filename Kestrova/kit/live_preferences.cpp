/*
 * Wraps a presets::Preferences store so that reads pass straight through, and each write or
 * removal that changes a key ends in announce(). announce() emits valueChanged on this object's
 * thread: directly when it is already there, otherwise through a queued call.
 */
#include "Kestrova/kit/live_preferences.h"

#include <QMetaObject>
#include <QThread>

namespace kestrova::app {

LivePreferences::LivePreferences(presets::Preferences& store, QObject* parent)
    : QObject(parent), m_store(store)
{
}

std::optional<presets::PreferenceValue> LivePreferences::value(std::string_view key) const
{
    return m_store.value(key);
}

std::optional<double> LivePreferences::numberValue(std::string_view key) const
{
    const auto stored = m_store.value(key);
    if (!stored)
        return std::nullopt;
    if (auto real = stored->doubleValue())
        return real;
    if (auto integer = stored->intValue())
        return static_cast<double>(*integer);
    return std::nullopt;
}

bool LivePreferences::set(std::string key, presets::PreferenceValue value)
{
    // Compared before the write, because afterwards the store already holds the new value and
    // every set would look unchanged.
    const bool same = m_store.value(key) == value;
    if (!m_store.set(key, std::move(value)))
        return false;
    if (!same)
        announce(key);
    return true;
}

void LivePreferences::remove(std::string_view key)
{
    // Removing a key that is absent announces nothing.
    if (!m_store.contains(key))
        return;
    m_store.remove(key);
    announce(key);
}

void LivePreferences::announce(std::string_view key)
{
    // Converted before any thread hop, because the string_view may not outlive this call while the
    // QString is captured by value in the queued lambda.
    const QString name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    if (QThread::currentThread() == thread()) {
        emit valueChanged(name);
        return;
    }
    // Dropped if this object is gone before the GUI thread gets to it.
    QMetaObject::invokeMethod(this, [this, name] { emit valueChanged(name); }, Qt::QueuedConnection);
}

} // namespace kestrova::app
