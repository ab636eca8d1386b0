#pragma once

#include "AskUser.h"
#include "SaveConversion.h"

class QWidget;

// Asks the user what a conversion's files did not tell (the save's type or
// size, a file's layout), or whether a blank save or a save in OUT's layout
// may replace the file there, and puts the answer into the request. False
// when there is nothing to ask or the user cancelled.
bool answer_conversion_question(QWidget* parent, const AskUser& ask, const SaveConversion& asked,
                                SaveConversionRequest& request);
