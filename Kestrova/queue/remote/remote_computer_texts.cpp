/*
 * Builds the two sheet texts that carry a value; a status of 5 reads "Couldn’t connect to that
 * computer (error 5)."
 */
#include "Kestrova/queue/remote/remote_computer_texts.h"

#include <string>

namespace kestrova::app {

std::string couldNotConnectText(int status)
{
    return "Couldn’t connect to that computer (error " + std::to_string(status) + ").";
}

std::string signInTitleText(std::string_view server)
{
    return "Sign in to " + std::string(server);
}

} // namespace kestrova::app
