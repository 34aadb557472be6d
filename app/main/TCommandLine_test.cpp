/*
 * Checks commandof against a table of argument lists: only an exact first argument picks a
 * command, so case variants, a leading other argument or no argument all yield None.
 */
#include "app/main/TCommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, TheFirstArgumentNamesTheCommandExactly) {
    const struct {
        QStringList arguments;
        TCommand expected;
    } cases[] = {
        {{}, TCommand::None},
        {{"/snap"}, TCommand::Snapshot},
        {{"/verify"}, TCommand::Verify},
        {{"/SNAP"}, TCommand::None},
        {{"/Verify"}, TCommand::None},
        {{"--other"}, TCommand::None},
        {{"--other", "/snap"}, TCommand::None},
        {{"/snap", "/verify"}, TCommand::Snapshot},
    };
    // Each failing case prints its joined arguments, so the table row at fault can be found.
    for (const auto& c : cases)
        EXPECT_EQ(commandof(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}
