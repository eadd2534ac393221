// How the network programs' steps find a partner's node: read from the link table, taken by
// formula (the node plus a displacement per slot) or at a fixed stride (n × degree). The
// choice is made afresh with every table and never changes what a step draws or does.
#pragma once

enum class StepLists { table, formula, stride };

// The way the last step took; table before any step.
StepLists stepListsInUse();
