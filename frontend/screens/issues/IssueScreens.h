#pragma once

namespace issue_openers {

// Registers the issue detail modal and the creation page as the openers the list and the board use.
void registerIssueScreens();

} // namespace issue_openers
