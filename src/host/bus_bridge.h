// The component's membership of the sign-on bus: it joins as "zephlockffplugin", turns script's
// messages into notifications, and hands every bus message on to script, through the queue
// (UsingCtypes set) or the host's observers on the main thread (topic "zlxpcom").
#pragma once

#include <string>

namespace zl::host {

// Joins the bus (once per process; a second start is refused by the bus and reported nowhere).
void StartNamedPipeServer();
// Parses |utf8| as a bus message (a trailing "0" or NUL unit is dropped first) and notifies it.
// Returns the bus's code, or -1 when nothing was sent because the text is empty or unparsable.
int SendNamedPipeMessageToAll(const std::string& utf8);
// The number of registered participants, or -1.
int NamedPipeNumClients();
// Hands |text| to script in the selected mode. False when the message was dropped.
bool DeliverToScript(const std::u16string& text);

}  // namespace zl::host
