<?php
declare(strict_types=1);

namespace TorvaneCloudCli;

// Whoever answers the tool's questions. A question is an array with "promptType"
// (text, textarea, password, number, confirm, select, multiselect, suggest, pause),
// "label" and, as the kind needs, "hint", "placeholder", "default", "options"
// ([{value, label}]), "yes", "no". A cancelled question throws Cancelled.
interface Prompter
{
    public function ask(array $question): mixed;
}

final class Cancelled extends \RuntimeException
{
}

final class Failed extends \RuntimeException
{
}

// A request cut off by its caller's deadline (Api::get's $until): the caller says what
// it was waiting for.
final class DeadlinePassed extends \RuntimeException
{
}

// Questions on the terminal, for a run without the desktop application.
final class TerminalPrompter implements Prompter
{
    public function ask(array $question): mixed
    {
        $label = (string) ($question['label'] ?? '');
        $options = $question['options'] ?? [];
        if ($options) {
            foreach (array_values($options) as $i => $option) {
                fwrite(STDOUT, sprintf("  %d) %s\n", $i + 1, $option['label'] ?? (string) $option['value']));
            }
        }
        fwrite(STDOUT, $label . ' ');
        $line = fgets(STDIN);
        if ($line === false) {
            throw new Cancelled('no answer');
        }
        $line = trim($line);
        if ($options) {
            $index = (int) $line - 1;
            $values = array_values($options);
            if (!isset($values[$index])) {
                throw new Cancelled('no such option');
            }
            return $values[$index]['value'];
        }
        if (($question['promptType'] ?? '') === 'confirm') {
            return in_array(strtolower($line), ['y', 'yes'], true);
        }
        return $line === '' ? ($question['default'] ?? '') : $line;
    }
}
