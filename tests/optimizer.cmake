# The parameter optimizer: items, pretraining, training and metrics.
kestrune_test(core/optimizer_items_test.cpp DEPS kestrune-optimizer)
kestrune_test(core/optimizer_test.cpp DEPS kestrune-optimizer nlohmann_json::nlohmann_json)
