#include "Kestrova/queue/queue_item.h"

#include "converter_engine/platform/random_id.h"

#include <QString>

namespace kestrova::app {

QUuid newQueueID()
{
    return QUuid::fromString(QString::fromStdString(platform::makeUuidV4()));
}

QueueItem::QueueItem(std::filesystem::path source, std::optional<IntakeFileID> sourceID,
                     DestinationResolution destination, bool destinationWasOverridden)
    : id(newQueueID())
    , source(std::move(source))
    , sourceID(std::move(sourceID))
    , destination(std::move(destination))
    , destinationWasOverridden(destinationWasOverridden)
{
}

} // namespace kestrova::app
