#pragma once

#include "SaveFormat.h"
#include "SaveType.h"

#include <QString>
#include <QStringList>

#include <optional>

// Converting a save file from one layout to another, with no reader: what
// the user asked for. Whatever is left out is told by the files' names and
// sizes where they tell it for certain.
struct SaveConversionRequest {
    QString in;
    QString out;
    std::optional<SaveType> saveType;
    int saveSize = 0;
    std::optional<SaveFormat> from;  // IN's layout
    std::optional<SaveFormat> to;    // OUT's layout
    // A blank save (all 0xFF) may replace an existing OUT, and an OUT that is
    // not of its layout's size (no .srm, say) may be replaced whole.
    bool force = false;
};

// What names and sizes did not tell, and the user must say.
enum class ConversionQuestion { None, SaveType, SaveSize, InLayout, OutLayout };

// What a conversion came to; nothing was written unless Converted.
struct SaveConversion {
    enum class Result {
        Converted,  // OUT holds the save in its layout
        Unsettled,  // question: what the user must say first
        Refused,    // the request cannot be done as asked (reason)
        Failed,     // a file could not be read or written, or an existing OUT was kept (reason)
    };
    Result result = Result::Failed;
    ConversionQuestion question = ConversionQuestion::None;
    QString reason;
    // What was settled on the way (all of it when Converted).
    std::optional<SaveType> saveType;
    int saveSize = 0;
    std::optional<SaveFormat> from;
    std::optional<SaveFormat> to;
    // OUT was an existing .srm, of which only the save's own area changed.
    bool intoExistingSrm = false;
    // OUT was kept because the save is blank or OUT is not of its layout:
    // the request with force would replace it.
    bool forceReplaces = false;
};

// Reads IN, converts the save it holds and puts OUT in place atomically, once
// the converted bytes decode as the same save (and, in an existing .srm,
// keep all it held beside the save's own area). IN and OUT may not be the
// same file.
SaveConversion convert_save_file(const SaveConversionRequest& request);

// What either front end says of a conversion that was made: from what to
// what, and what of an existing .srm was kept.
QStringList conversion_lines(const SaveConversionRequest& request, const SaveConversion& made);
