/*
 * Holds the identity and filtering rules for discovered SMB computers. id joins name and domain.
 * isSafeServiceName refuses names unfit to show. listedComputers applies both to the browser's
 * sightings and sorts the result for display.
 */
#include "Kestrova/queue/remote/discovered_computer.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <set>

namespace kestrova::app {

std::string DiscoveredComputer::id() const
{
    std::string text = name;
    // A safe name can hold no U+0000, so the separator cannot blur the split: name "ab" with
    // domain "c" and name "a" with domain "bc" get different ids.
    text.push_back('\0');
    text += domain;
    return text;
}

bool isSafeServiceName(std::string_view name)
{
    if (name.empty())
        return false;
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // A round trip that changes the bytes means the name was not valid UTF-8.
    if (text.toUtf8() != QByteArray(name.data(), static_cast<qsizetype>(name.size())))
        return false;
    for (char32_t scalar : text.toUcs4()) {
        // Refuses every C0 control, including NUL and tab, plus U+202A to U+202E and U+2066 to
        // U+2069.
        if (scalar < 0x20 || (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069))
            return false;
    }
    return true;
}

std::vector<DiscoveredComputer> listedComputers(const std::vector<ServiceSighting>& sightings)
{
    std::vector<DiscoveredComputer> computers;
    std::set<std::string> seen;
    for (const ServiceSighting& sighting : sightings) {
        if (!isSafeServiceName(sighting.name))
            continue;
        DiscoveredComputer computer{sighting.name, sighting.domain,
                          sighting.interfaces.size() == 1 ? sighting.interfaces.front() : 0};
        // Only the first sighting per name and domain is kept; later ones are dropped even if
        // their interfaces differ.
        if (seen.insert(computer.id()).second)
            computers.push_back(std::move(computer));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps the sighting order of names the collator rates as equal, such as names
    // differing only in case.
    std::stable_sort(computers.begin(), computers.end(), [&](const DiscoveredComputer& a, const DiscoveredComputer& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return computers;
}

} // namespace kestrova::app
