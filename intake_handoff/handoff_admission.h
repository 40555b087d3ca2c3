// Admission of one handoff request: the limits, the minting of its intake token and the
// delivery to the application with a validation slot. Any thread.
#pragma once

#include "intake_handoff/handoff_messages.h"
#include "intake_handoff/intake_action.h"
#include "intake_handoff/intake_capacity.h"
#include "intake_handoff/intake_token.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::handoff {

inline constexpr std::int64_t kMaxHandoffFiles = 500;

// An admitted selection on its way to the application's URL intake. Whoever holds the lease
// releases it when that validation has finished; dropping it returns the slot too.
struct IntakeHandoffDelivery {
    std::string presetID;
    IntakeActionKind actionKind = IntakeActionKind::convert;
    std::string nonce;
    std::shared_ptr<IntakeWorkCapacityLease> validationLease;

    // scheme://convert?preset=<id>&token=<nonce>, or action=transcribe in place of the preset.
    std::optional<std::string> url(std::string_view scheme) const;
};

struct IntakeHandoffAdmission {
    IntakeHandoffResponse response;
    std::optional<IntakeHandoffDelivery> delivery;
};

// 1 ≤ fileCount ≤ 500 and `files` holding exactly fileCount entries.
bool isAdmissible(const IntakeHandoffRequest& request);

// Mints a token for an admissible request (none without a key) and, when the application
// takes deliveries and a validation slot is free, hands the selection over.
IntakeHandoffAdmission admitRequest(const IntakeHandoffRequest& request, IntakeActionKind kind, bool deliveryHandlerSet,
                                    IntakeTokenProcessStore& tokens, IntakeValidationAdmissionController& validation);

} // namespace kestrova::handoff
