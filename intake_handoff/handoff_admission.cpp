#include "intake_handoff/handoff_admission.h"

#include "intake_handoff/intake_url.h"

namespace kestrova::handoff {

std::optional<std::string> IntakeHandoffDelivery::url(std::string_view scheme) const
{
    if (scheme.empty() || nonce.empty())
        return std::nullopt;
    std::vector<IntakeURLQueryItem> items;
    if (actionKind == IntakeActionKind::convert)
        items.push_back({"preset", presetID});
    else
        items.push_back({"action", std::string("transcribe")});
    items.push_back({"token", nonce});
    return buildIntakeURL(scheme, "convert", items);
}

bool isAdmissible(const IntakeHandoffRequest& request)
{
    // NOTE: an empty list is not admitted: a token without files would be answered as
    // delivered and then fail the URL intake without a word.
    return request.fileCount >= 1 && request.fileCount <= kMaxHandoffFiles
           && request.files.size() == static_cast<std::size_t>(request.fileCount);
}

IntakeHandoffAdmission admitRequest(const IntakeHandoffRequest& request, IntakeActionKind kind, bool deliveryHandlerSet,
                                    IntakeTokenProcessStore& tokens, IntakeValidationAdmissionController& validation)
{
    std::optional<std::string> nonce;
    if (isAdmissible(request))
        nonce = tokens.mint(request, kind);
    IntakeHandoffAdmission admission;
    admission.response = IntakeHandoffResponse{nonce, false};
    if (!deliveryHandlerSet)
        return admission;
    std::shared_ptr<IntakeWorkCapacityLease> lease = validation.lease(IntakeValidationChannel::authenticatedHandoff);
    if (!lease)
        return admission;
    if (!nonce)
        return admission; // the lease is dropped here and returns its slot
    admission.response.delivered = true;
    admission.delivery = IntakeHandoffDelivery{request.presetID, kind, *nonce, std::move(lease)};
    return admission;
}

} // namespace kestrova::handoff
