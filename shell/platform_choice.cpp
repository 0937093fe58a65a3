/*
 * Picks the platform name by precedence; an empty value counts as unset.
 */
#include "shell/platform_choice.h"

namespace shell {

QByteArray chosenPlatform(const QByteArray& named, const QByteArray& display) {
    if (!named.isEmpty()) return named;
    if (!display.isEmpty()) return QByteArrayLiteral("xcb");
    return {};
}

}  // namespace shell
