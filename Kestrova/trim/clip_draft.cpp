/*
 * Makes row ids from freshly generated random UUIDs, upper-cased and without braces.
 */
#include "Kestrova/trim/clip_draft.h"

#include <QUuid>

namespace kestrova::app {

std::string newClipID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

} // namespace kestrova::app
