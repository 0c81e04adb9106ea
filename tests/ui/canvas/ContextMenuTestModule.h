/*
 * Lets a test script both halves of a node's context menu: which entries it offers and which
 * command an entry id turns into. The offering and building calls save the query they were given,
 * then hand over to a function the test may have set. Commands from the counter helper hold no
 * module pointer; they act on the module passed to them, through one locked method that changes
 * the counter and logs the calling thread. The mutex covers just the counter and the thread log,
 * not the two functions or the saved query.
 */
#pragma once

// A module whose context-menu entries and commands a test writes, for the canvas's context menu: what it
// offers, and a counter its commands change, with the threads they ran on.

#include "graphcore/NodeContextMenu.h"
#include "processors/basic/GainProcessor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

struct ContextMenuTestModule : Processors::GainProcessor
{
    using Item = GraphCore::NodeContextMenuItem;
    using Command = GraphCore::NodeContextMenuCommand;

    using GainProcessor::GainProcessor;

    static std::shared_ptr<ContextMenuTestModule> make(GraphCore::Graph* graph)
    {
        auto module = std::make_shared<ContextMenuTestModule>(graph);
        module->initialiseNode();
        return module;
    }

    void addContextMenuItems(const GraphCore::NodeContextMenuQuery& query, std::vector<Item>& items) override
    {
        lastQuery = query;
        // With no function set, the list stays as the caller passed it.
        if (offer)
            offer(items);
    }

    std::optional<Command> createContextMenuCommand(std::string_view commandId,
                                                    const GraphCore::NodeContextMenuQuery& query) override
    {
        lastQuery = query;
        // With no builder set, the answer is nullopt for whatever id is asked.
        return build ? build(std::string(commandId)) : std::nullopt;
    }

    // A command that adds `step` to the counter (and takes it away again when `undoable`).
    static Command counterCommand(std::string text, int step, bool undoable, std::uint8_t kind = 0)
    {
        Command command;
        command.text = std::move(text);
        command.kind = kind;
        // The cast is unchecked, so the command must be run on a ContextMenuTestModule; another
        // processor type would be undefined behaviour.
        command.apply = [step](GraphCore::NodeProcessor& module) {
            return static_cast<ContextMenuTestModule&>(module).change(step);
        };
        // Without this, revert stays empty. A revert logs its thread too: with step 5, apply then
        // revert leaves the counter at 0 but two thread entries.
        if (undoable)
            command.revert = [step](GraphCore::NodeProcessor& module) {
                return static_cast<ContextMenuTestModule&>(module).change(-step);
            };
        return command;
    }

    bool change(int step)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        counter += step;
        threads.push_back(std::this_thread::get_id());
        return true;
    }

    int getCounter()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return counter;
    }

    std::vector<std::thread::id> getThreads()
    {
        // Returns a copy made under the lock, so a test can walk it while commands still append.
        const std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

    static Item entry(std::string id, std::string text, bool enabled = true) { return Item(std::move(id), std::move(text), enabled); }
    static Item separator()
    {
        Item item({}, {}, true);
        item.setKind(Item::separatorKind);
        return item;
    }
    static Item submenu(std::string id, std::string text, std::vector<Item> children)
    {
        Item item(std::move(id), std::move(text), true);
        item.setKind(Item::submenuKind);
        item.subItems = std::move(children);
        return item;
    }

    std::function<void(std::vector<Item>&)> offer;
    std::function<std::optional<Command>(const std::string&)> build;
    GraphCore::NodeContextMenuQuery lastQuery;

private:
    std::mutex mutex;
    int counter = 0;
    std::vector<std::thread::id> threads;
};

} // namespace Vostrelle::Quillmere::UI::Testing
