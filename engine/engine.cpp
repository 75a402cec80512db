#include "engine/engine.h"

#include <QComboBox>

namespace quenda {

QString Engine::saveFolder() const
{
    return controls.保存编辑框.currentText();
}

}  // namespace quenda
