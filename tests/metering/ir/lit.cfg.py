# lit configuration of the metering pass's IR and C++ cases, run as LLVM's
# own tests run: each case's RUN lines pipe opt or clang through FileCheck.
#
# Substitutions (besides lit's own %s and %t):
#   %load_metering   loads the metering plugin into opt (-load-pass-plugin=...)
#   %clangxx         clang++, with the metering plugin as a pass plugin
# opt and FileCheck are the tools of the LLVM the plugin is built against.
import os

import lit.formats

config.name = "metering-pass"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".ll", ".cpp"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = getattr(config, "metering_exec_root", config.test_source_root)
config.excludes = ["lit.cfg.py", "lit.site.cfg.py"]

for required in ("metering_plugin", "llvm_tools_dir", "clangxx"):
    if not getattr(config, required, None):
        lit_config.fatal("run these cases through the lit.site.cfg.py that the build writes")
if not os.path.exists(config.metering_plugin):
    lit_config.fatal("missing metering plugin " + config.metering_plugin)

config.environment["PATH"] = os.pathsep.join([config.llvm_tools_dir, config.environment.get("PATH", "")])
config.substitutions.append(("%load_metering", "-load-pass-plugin=" + config.metering_plugin))
config.substitutions.append(("%clangxx", config.clangxx + " -fpass-plugin=" + config.metering_plugin))
