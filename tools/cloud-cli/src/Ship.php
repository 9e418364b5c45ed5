<?php
declare(strict_types=1);

namespace TorvaneCloudCli;

// `ship`: finds or creates the application of the folder's repository, uploads the
// committed tree (`git archive HEAD`) and follows the build and release to the end.
final class Ship
{
    // How long the build and release are followed before the tool stops waiting (seconds;
    // ZENK_CLOUD_SHIP_DEADLINE overrides it).
    private const DEADLINE = 1800;
    private const SPINNER = ['⠋', '⠙', '⠹', '⠸', '⠼', '⠴', '⠦', '⠧', '⠇', '⠏'];
    private int $frame = 0;
    private float $started;

    public function __construct(private Prompter $prompter, private string $folder, private array $env)
    {
        $this->started = microtime(true);
    }

    public function run(): int
    {
        try {
            $this->step('Fetching token');
            $token = $this->token();
            $api = new Api(rtrim($this->env['ZENK_CLOUD_URL'] ?? 'https://cloud.torvane.com', '/'), $token, $this->env);
            $repo = $this->repository();

            $this->step('Checking for existing application');
            $app = $this->findApplication($api->get('/api/applications?include=environments'), $repo);
            if ($app === null) {
                $this->done('No application yet for ' . $repo);
                $this->step('Fetching regions');
                $regions = $api->get('/api/regions')['data'] ?? [];
                $options = array_map(fn ($r) => ['value' => $r['id'], 'label' => $r['attributes']['name'] ?? $r['id']], $regions);
                $region = $this->prompter->ask(['promptType' => 'select', 'label' => 'Which region should host the application?',
                    'options' => $options, 'default' => $options[0]['value'] ?? null]);
                $name = $this->prompter->ask(['promptType' => 'text', 'label' => 'Application name',
                    'default' => basename($this->folder), 'placeholder' => basename($this->folder)]);
                $this->step('Creating application');
                $app = $api->post('/api/applications', ['name' => (string) $name, 'region' => $region,
                    'repository' => $repo])['data'] ?? null;
                if (!is_array($app)) {
                    throw new Failed('the cloud service did not create the application');
                }
            }
            $this->step('Fetching environment');
            $archive = $this->archive();
            $deployment = $api->post('/api/applications/' . rawurlencode((string) $app['id']) . '/deployments', [])['data'] ?? [];
            $this->line('Uploading ' . strlen($archive) . ' bytes');
            $api->put((string) ($deployment['attributes']['upload_url'] ?? ''), $archive);
            return $this->follow($api, (string) ($deployment['id'] ?? ''));
        } catch (Cancelled $e) {
            $this->line('Cancelled.');
            return 130;
        } catch (Failed $e) {
            $this->line("\e[31m│\e[0m Deployment failed: " . $e->getMessage());
            $this->line("\e[31m│\e[0m");
            return 1;
        }
    }

    private function follow(Api $api, string $id): int
    {
        $begin = microtime(true);
        $deadline = (float) ($this->env['ZENK_CLOUD_SHIP_DEADLINE'] ?? self::DEADLINE);
        $shown = 'Pending';
        while (true) {
            // Each poll is bounded by the time left: one the service never answers ends at
            // the deadline like a build that stays in one state.
            try {
                $deployment = $api->get('/api/deployments/' . rawurlencode($id), $begin + $deadline)['data'] ?? [];
            } catch (DeadlinePassed $e) {
                return $this->stopFollowing($shown, $deadline, $id);
            }
            $status = (string) ($deployment['attributes']['status'] ?? 'pending');
            $elapsed = (int) (microtime(true) - $begin);
            $shown = ucfirst(str_replace('_', ' ', $status));
            $this->redraw(sprintf('%d:%02d %s', intdiv($elapsed, 60), $elapsed % 60, $shown));
            if ($status === 'failed') {
                $reason = (string) ($deployment['attributes']['failure_reason'] ?? 'the build failed');
                echo "\n" . json_encode(['failure_reason' => $reason]) . "\n";
                $this->line("│ Deployment failed: {$reason}");
                return 1;
            }
            if ($status === 'deployment_succeeded') {
                echo "\n";
                $this->line(sprintf('Deployment completed in %d:%02d', intdiv($elapsed, 60), $elapsed % 60));
                $this->line('✔ Shipped: ' . ($deployment['attributes']['url'] ?? ''));
                return 0;
            }
            // A build that stays in one state is not followed for ever: the tool stops
            // waiting and says where the deployment stood. It may still finish on the
            // service; nothing there is cancelled.
            if (microtime(true) - $begin >= $deadline) {
                return $this->stopFollowing($shown, $deadline, $id);
            }
            usleep(200000);
        }
    }

    private function stopFollowing(string $shown, float $deadline, string $id): int
    {
        $limit = (int) $deadline;
        $reason = sprintf('the deployment was still "%s" after %d:%02d, so Zenk stopped following it; '
            . 'it may still finish on Torvane Cloud (deployment %s)',
            $shown, intdiv($limit, 60), $limit % 60, $id);
        echo "\n" . json_encode(['failure_reason' => ucfirst($reason)], JSON_UNESCAPED_SLASHES) . "\n";
        $this->line("│ Deployment failed: {$reason}");
        return 1;
    }

    private function token(): string
    {
        $home = $this->env['HOME'] ?? getenv('HOME') ?: '';
        $config = json_decode((string) @file_get_contents($home . '/.config/cloud/config.json'), true);
        $tokens = is_array($config) ? ($config['api_tokens'] ?? []) : [];
        if (!is_array($tokens) || !$tokens || !is_string($tokens[0])) {
            throw new Failed('not signed in to Torvane Cloud');
        }
        return $tokens[0];
    }

    private function repository(): string
    {
        $remote = trim($this->git(['config', '--get', 'remote.origin.url']) ?? '');
        $host = preg_quote($this->env['ZENK_CLOUD_GIT_HOST'] ?? 'github.com', '#');
        if ($remote !== '' && preg_match('#' . $host . '[:/](.+?)(?:\.git)?$#', $remote, $m)) {
            return $m[1];
        }
        return 'local/' . basename($this->folder);
    }

    private function archive(): string
    {
        $bytes = $this->git(['archive', '--format=tar', 'HEAD']);
        if ($bytes === null || $bytes === '') {
            throw new Failed('the folder has no commit to ship (git archive HEAD failed)');
        }
        return $bytes;
    }

    private function git(array $args): ?string
    {
        $process = proc_open(array_merge(['git', '-C', $this->folder], $args),
            [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
        if (!is_resource($process)) {
            return null;
        }
        $out = stream_get_contents($pipes[1]);
        stream_get_contents($pipes[2]);
        fclose($pipes[1]);
        fclose($pipes[2]);
        return proc_close($process) === 0 ? $out : null;
    }

    private function findApplication(array $doc, string $repo): ?array
    {
        foreach ($doc['data'] ?? [] as $app) {
            if (strtolower((string) ($app['attributes']['repository']['full_name'] ?? '')) === strtolower($repo)) {
                return $app;
            }
        }
        return null;
    }

    private function step(string $text): void
    {
        $this->redraw($text);
        echo "\n";
    }

    private function redraw(string $text): void
    {
        $spinner = self::SPINNER[$this->frame++ % count(self::SPINNER)];
        echo "\r\e[2K\e[36m{$spinner}\e[0m {$text}";
        flush();
    }

    private function done(string $text): void
    {
        $this->line("\e[32m●\e[0m {$text}");
    }

    private function line(string $text): void
    {
        echo $text . "\n";
        flush();
    }
}
