/*
 * Checks names before they go into smb URLs: a host is accepted only as a plain dotted .local
 * name, and a share only as valid UTF-8 without control characters, percent-encoded when it is
 * appended to the server URL.
 */
#include "Kestrova/queue/remote/smb_mount_url.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr std::string_view kLocalSuffix = ".local";

bool isHostCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool endsWithLocal(std::string_view host)
{
    if (host.size() < kLocalSuffix.size())
        return false;
    std::string_view tail = host.substr(host.size() - kLocalSuffix.size());
    // Lowers ASCII letters of the host only; the suffix is already lower case, so "Office.LOCAL"
    // matches.
    return std::equal(tail.begin(), tail.end(), kLocalSuffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

} // namespace

std::optional<std::string> smbMountURL(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    // The size test rejects a bare ".local"; with a leading dot and ".." also refused, no label is
    // empty.
    if (host.size() <= kLocalSuffix.size() || !std::all_of(host.begin(), host.end(), isHostCharacter)
        || !endsWithLocal(host) || host.front() == '.' || host.find("..") != std::string_view::npos)
        return std::nullopt;
    return "smb://" + std::string(host) + "/";
}

bool isUsableShareName(std::string_view share)
{
    if (share.empty() || share == "/")
        return false;
    const QByteArray bytes(share.data(), static_cast<qsizetype>(share.size()));
    const QString text = QString::fromUtf8(bytes);
    // Round-tripping through QString catches invalid UTF-8, since replaced bytes no longer match.
    if (text.toUtf8() != bytes)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::vector<std::string> listedShareNames(const std::vector<std::string>& shares)
{
    std::vector<std::string> listed;
    for (const std::string& share : shares)
        if (isUsableShareName(share) && share.back() != '$')
            listed.push_back(share);
    return listed;
}

std::optional<std::string> shareMountURL(std::string_view serverURL, std::string_view share)
{
    // serverURL must end in '/', as smbMountURL's result does; a space in the share becomes %20.
    if (!isUsableShareName(share) || serverURL.empty() || serverURL.back() != '/')
        return std::nullopt;
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(share.data(), static_cast<qsizetype>(share.size())));
    return std::string(serverURL) + encoded.toStdString() + "/";
}

} // namespace kestrova::app
