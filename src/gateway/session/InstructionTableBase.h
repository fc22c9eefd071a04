#pragma once

#include "gateway/instructions/InstructionEndpoint.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

// ExecuteInstruction for any endpoint class T that offers
// GetChannelTable(channel), returning its lookup table for that channel or
// null.
template <class T>
class NB_instructionsImplBase : public NB_instructions {
public:
    using Handler = void (T::*)(const QList<QVariant>&);

    // One row of the table. Rows live for the whole process.
    struct NB_InstructionInfo {
        const char* channel;
        const char* longName;
        const char* shortName;
        Handler handler;
        // Whether the endpoint wants EndUpdate after a frame that ran this.
        bool update;
    };

    bool ExecuteInstruction(const QString& channel, const QString& name, const QList<QVariant>& args) override
    {
        T* self = static_cast<T*>(this);
        const QHash<QString, NB_InstructionInfo*>* table = self->GetChannelTable(channel);
        if (!table || table->isEmpty())
            return false;
        const auto it = table->constFind(name);
        if (it == table->constEnd())
            return false;
        const NB_InstructionInfo* row = it.value();
        (self->*(row->handler))(args);
        return row->update;
    }
};
